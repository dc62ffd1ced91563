// A determinate progress bar that keeps its value, minimum and maximum as
// doubles, as callers compute them.
#pragma once

#include <QProgressBar>

class ProgressIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    double doubleValue() const { return value_; }
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setDoubleValue(double v);
    void setMinValue(double v);
    void setMaxValue(double v);

private:
    void refresh();
    double value_ = 0, min_ = 0, max_ = 100;
};
