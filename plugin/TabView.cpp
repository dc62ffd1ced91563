#include "TabView.h"

#include <QTabBar>

TabView::TabView(QWidget* parent) : QTabWidget(parent)
{
    // Connected before QTabWidget's own handler, so listeners run before
    // the page switches.
    auto* bar = new QTabBar;
    connect(bar, &QTabBar::currentChanged, this, &TabView::willSelectIndex);
    setTabBar(bar);
}
