/*
 * Colour helpers: 0-255 components scaled to Qt's 0-1 range, and the palette's button text colour.
 */
#include "Color.h"

#include <QApplication>
#include <QPalette>

QColor Color::colorWithCalibratedPickerRed(float red, float green, float blue, float alpha)
{
    return QColor::fromRgbF(red / 255.0f, green / 255.0f, blue / 255.0f, alpha);
}

QColor Color::controlTextColor()
{
    return QApplication::palette().color(QPalette::ButtonText);
}
