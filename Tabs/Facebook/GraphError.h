// An error as the Graph API reports it:
// {"error":{"message":…,"type":…,"code":…,"error_subcode":…,"is_transient":…}}.
#pragma once

#include <QString>

class GraphError {
public:
    int code = 0;
    int subcode = 0;
    QString message;
    QString type;
    bool transient = false;  // "is_transient": the same call may succeed later

    // The token expired or was revoked: only a new login helps.
    bool loginExpired() const { return code == 190; }
    // Too many calls for now: the same call may go through after a wait.
    bool rateLimited() const { return code == 4 || code == 17 || code == 32 || code == 613; }
    // The token lacks a permission, or the page refuses the app: waiting
    // changes nothing.
    bool permissionDenied() const { return code == 10 || (code >= 200 && code <= 299); }
};
