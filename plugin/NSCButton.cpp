#include "NSCButton.h"

#include <QPalette>

NSCButton::NSCButton(const QString& title, QWidget* parent) : QCheckBox(title, parent)
{
    cell_.setTitle(title);
}

QColor NSCButton::textColor() const
{
    NSCButtonCell cell = cell_;
    cell.setTitle(text());
    return cell.textColor();
}

void NSCButton::setTextColor(const QColor& color)
{
    cell_.setTitle(text());
    cell_.setTextColor(color);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    setPalette(p);
}
