// A check box whose title colour can be set.
#pragma once

#include "NSCButtonCell.h"

#include <QCheckBox>

class NSCButton : public QCheckBox {
    Q_OBJECT
public:
    explicit NSCButton(const QString& title = QString(), QWidget* parent = nullptr);
    QColor textColor() const;
    void setTextColor(const QColor& color);
    NSCButtonCell& cell() { return cell_; }

private:
    NSCButtonCell cell_;
};
