// How a WebDAV upload run ended, photo by photo.
#pragma once

#include <QList>
#include <QString>

struct WebDavResult {
    // AlreadyThere: sent by an earlier export, unchanged, and the server
    // still holds it with its size; nothing was sent.
    enum class PhotoState { NotSent, Sent, Failed, AlreadyThere };
    struct Photo {
        PhotoState state = PhotoState::NotSent;
        QString error;
        qint64 sentBytes = -1;  // what the server holds of it once it arrived
    };
    enum class Outcome { Succeeded, Failed, Stopped };

    Outcome outcome = Outcome::Failed;
    QList<Photo> photos;
    int firstMissing = -1;  // the first photo that did not arrive; -1: none, or the run failed before any
    QString reason;
    // The SHA-256 fingerprint of a certificate that was refused: nothing
    // vouches for it, or it is not the pinned one (certificateChanged).
    QString refusedCertificate;
    bool certificateChanged = false;

    int count(PhotoState state) const
    {
        int n = 0;
        for (const Photo& p : photos)
            n += p.state == state;
        return n;
    }
    static bool arrived(PhotoState state) { return state == PhotoState::Sent || state == PhotoState::AlreadyThere; }
};
