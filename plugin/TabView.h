// A tab view that announces a selection before the new page is shown.
#pragma once

#include <QTabWidget>

class TabView : public QTabWidget {
    Q_OBJECT
public:
    explicit TabView(QWidget* parent = nullptr);

signals:
    void willSelectIndex(int index);
};
