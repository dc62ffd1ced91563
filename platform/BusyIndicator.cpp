#include "BusyIndicator.h"

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    setMaximumWidth(80);
    stopAnimation();
}

void BusyIndicator::startAnimation()
{
    animating_ = true;
    setRange(0, 0);  // Qt draws a zero range as a busy bar
}

void BusyIndicator::stopAnimation()
{
    animating_ = false;
    setRange(0, 1);
    setValue(0);
}
