// An error as the Graph API reports it:
// {"error":{"message":…,"type":…,"code":…,"error_subcode":…}}.
#pragma once

#include <QString>

class GraphError {
public:
    int code = 0;
    int subcode = 0;
    QString message;
    QString type;

    // The token expired or was revoked: only a new login helps.
    bool loginExpired() const { return code == 190; }
    // Too many calls for now: the same call may go through after a wait.
    bool rateLimited() const { return code == 4 || code == 17 || code == 32 || code == 613; }
};
