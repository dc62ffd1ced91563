// The names photos get on the server. Photos from different folders may
// share a name; each must arrive without overwriting another.
#pragma once

#include <QStringList>

class RemoteNames {
public:
    // One name per path, in order: the file's own name, or for a later
    // photo whose name is already taken "NAME (2).EXT", "NAME (3).EXT" and
    // so on, never a name another selected photo carries.
    static QStringList assign(const QStringList& localPaths);
    // How many photos got a name other than their own.
    static int renamedCount(const QStringList& localPaths, const QStringList& names);
};
