// The SharePoint tab: a destination without an export of its own. The class
// stays because the interface has a tab of this name.
#pragma once

#include "plugin/CorvaneTab.h"

class CorvaneSharePoint : public CorvaneTab {
    Q_OBJECT
public:
    explicit CorvaneSharePoint(QWidget* parent = nullptr);
};
