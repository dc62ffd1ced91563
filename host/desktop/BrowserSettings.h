// The photo browser's own settings file (not the plug-in's defaults): the
// last folder opened. Where the user's photos are is the user's business,
// so the file is private.
#pragma once

#include <QString>

class BrowserSettings {
public:
    static QString path();
    // The last folder opened, if it still exists.
    static QString lastFolder();
    // The file is made private before it is written, and one that is a
    // link is not written through; nothing is kept when that fails.
    static void rememberFolder(const QString& folder);
};
