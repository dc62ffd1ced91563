// How one Facebook export ended, photo by photo.
#pragma once

#include <QList>
#include <QString>

struct FacebookExportResult {
    enum class Outcome { Succeeded, Failed, Stopped };
    enum class PhotoState { NotSent, Sent, Failed };
    struct Photo {
        PhotoState state = PhotoState::NotSent;
        QString error;  // for a failed photo: why
    };

    Outcome outcome = Outcome::Failed;
    QString albumId;
    QList<Photo> photos;
    // Why the export ended before its photos (the album), if it did.
    QString reason;
    // Facebook no longer takes the token: nothing more was sent.
    bool loginExpired = false;

    int count(PhotoState state) const
    {
        int n = 0;
        for (const Photo& p : photos)
            n += p.state == state;
        return n;
    }
};
