// The destinations this build holds, as Tabs/Destinations.cmake lists
// them: the one place where a destination gives its class, its title, its
// command-line name and the kind of settings the automation seam carries
// for it. The interface loader makes the tabs from it; lumora-export takes
// its --tab names, its help and its flags from it. Data only: the shell
// and the hosts still know no tab's code.
#pragma once

#include "platform/DestinationSettings.h"

#include <QList>
#include <QString>

class DestinationList {
public:
    struct Destination {
        QString className;    // made by name through the class registry
        QString title;        // the tab's title
        QString commandName;  // lumora-export --tab NAME, the seam's tab name
        DestinationSettings blank;  // the settings' kind: std::monostate for none
    };

    // In the order the user sees the tabs.
    static const QList<Destination>& all();
    // Null when none has that name.
    static const Destination* byCommandName(const QString& name);
    static const Destination* byClassName(const QString& className);
    static QStringList commandNames();
};
