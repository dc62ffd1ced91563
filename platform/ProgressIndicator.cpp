/*
 * Maps a double value between a double minimum and maximum onto the bar's integer range of 0 to
 * 1000, and recomputes the shown position whenever any of the three changes.
 */
#include "ProgressIndicator.h"

#include <cmath>

namespace {
constexpr int kSteps = 1000;
}

ProgressIndicator::ProgressIndicator(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, kSteps);
    setValue(0);
    setTextVisible(false);
}

void ProgressIndicator::setDoubleValue(double v)
{
    value_ = std::isfinite(v) ? v : 0;
    refresh();
}

void ProgressIndicator::setMinValue(double v)
{
    min_ = v;
    refresh();
}

void ProgressIndicator::setMaxValue(double v)
{
    max_ = v;
    refresh();
}

void ProgressIndicator::refresh()
{
    const double span = max_ - min_;
    // For example, min 0, max 200 and value 50 give f = 0.25, shown as 250 of 1000; an empty or
    // reversed span shows 0.
    double f = span > 0 ? (value_ - min_) / span : 0;
    f = std::clamp(f, 0.0, 1.0);
    setValue(int(std::lround(f * kSteps)));
}
