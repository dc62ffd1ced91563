// A button's attributed title: its text and the foreground colour set over
// it. Only the colour is an attribute here.
#pragma once

#include <QColor>
#include <QString>

class NSCButtonCell {
public:
    QString title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    // The colour of the first character; the control text colour when the
    // title has none (or is empty).
    QColor textColor() const;
    void setTextColor(const QColor& color);

private:
    QString title_;
    QColor color_;  // invalid: no colour attribute
};
