// The SharePoint (WebDAV) tab's settings as the automation seam reads and
// writes them; the tab's widgets show this struct.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QString>

struct WebDavSettings {
    enum class Auth { Automatic, Basic, Digest, Ntlm };

    QString address;  // "https://host/path" of a folder
    QString user;
    QString password;
    Auth auth = Auth::Automatic;
    QString folder;    // below the address; the tab starts from the album name
    int parallel = 1;  // 1 to 4
    QString trustFingerprint;  // a certificate the user vouched for
    bool resend = false;       // one run only: send what is already there
    bool retryFailed = false;  // one run only: only what failed last time
    PhotoCopyOptions photo;
};
