// An indeterminate activity indicator ("spinner") that can be started and
// stopped; stopped, it keeps its place in the layout.
#pragma once

#include <QProgressBar>

class BusyIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }

private:
    bool animating_ = false;
};
