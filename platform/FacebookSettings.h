// The Facebook tab's settings as the automation seam reads and writes them;
// the tab's widgets show this struct.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QString>

struct FacebookSettings {
    int page = -1;  // place in the page list; -1 keeps the tab's choice
    QString album;
    bool retryFailed = false;  // one run only: the files that failed, into their album
    PhotoCopyOptions photo;
};
