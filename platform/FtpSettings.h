// The FTP/SFTP tab's settings as the automation seam reads and writes them;
// the tab's widgets show this struct.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QString>

struct FtpSettings {
    QString server;
    QString folder;
    QString user;
    QString password;
    int port = 0;  // 0: the protocol's own (21 or 22)
    bool sftp = false;
    bool original = false;  // the source file rather than the host's rendering
    bool keywords = false;  // keyword copies written into JPEG files
    int parallel = 1;       // 1 to 4
    bool requireTls = false;
    QString trustFingerprint;  // a certificate the user vouched for
    bool inPlace = false;      // one run only: no temporary name
    bool resend = false;       // one run only: send what is already there
    bool retryFailed = false;  // one run only: only what failed last time
    PhotoCopyOptions photo;

    bool operator==(const FtpSettings&) const = default;
};
