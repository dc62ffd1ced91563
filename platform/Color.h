// Colour helpers for controls.
#pragma once

#include <QColor>

class Color {
public:
    // Red, green and blue on a 0-255 scale, alpha on 0-1.
    static QColor colorWithCalibratedPickerRed(float red, float green, float blue, float alpha);
    static QColor controlTextColor();
};
