// The user's own folders ($XDG_CONFIG_HOME, $XDG_CACHE_HOME and ours below
// them): every folder made here is made for the user alone (0700), as the
// base directory rules ask, whatever the umask says.
#pragma once

#include <QString>

class UserFolder {
public:
    // Makes each missing folder of the path with mode 0700; folders already
    // there are left as they are. False when the path is not a folder.
    static bool makePath(const QString& path);
    // Makes the file empty when it is missing, and private (0600) whether
    // new or not; never through a link, never another user's. Files that
    // others write into later (ssh's known_hosts) keep the mode.
    static bool makePrivateFile(const QString& path);
};
