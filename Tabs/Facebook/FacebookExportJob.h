// What one Facebook export works on, taken on the main thread when it
// starts, so that a page chosen or a login made meanwhile cannot tear it.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QList>
#include <QString>
#include <optional>

struct FacebookExportJob {
    struct Photo {
        QString path;
        std::optional<QString> caption;  // none: the post carries no message
    };

    QString pageId;
    QString pageToken;  // posts go out in the page's name
    QString userToken;  // reads the album's link
    // A new album of this name, or, when albumId is set, the album of an
    // earlier export, for a retry of what failed in it.
    QString albumName;
    QString albumId;
    QList<Photo> photos;
    PhotoCopyOptions copy;
    bool shortenLink = true;  // the album's link through the shortening service
};
