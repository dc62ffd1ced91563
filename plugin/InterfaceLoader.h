// Loads an interface description: creates its objects, connects their
// references, then wakes each object up.
#pragma once

#include <QString>

class PIExportController;

class InterfaceLoader {
public:
    // "Lumora" is the plug-in's settings view with its tabs and progress panel.
    static bool loadInterface(const QString& name, PIExportController* owner);
};
