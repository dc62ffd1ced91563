#include "NSCButtonCell.h"

#include "platform/Color.h"

QColor NSCButtonCell::textColor() const
{
    if (title_.isEmpty() || !color_.isValid())
        return Color::controlTextColor();
    return color_;
}

void NSCButtonCell::setTextColor(const QColor& color)
{
    color_ = color;
}
