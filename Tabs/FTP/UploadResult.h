// How an upload run ended, photo by photo.
#pragma once

#include <QList>
#include <QString>

struct UploadResult {
    enum class PhotoState { NotSent, Sent, Failed };
    struct Photo {
        PhotoState state = PhotoState::NotSent;
        QString error;  // for a failed photo: why
    };
    enum class Outcome { Succeeded, Failed, Stopped };

    Outcome outcome = Outcome::Failed;
    QList<Photo> photos;
    // The first photo that did not arrive (-1: none, or the run failed
    // before any photo, see reason), and why the run ended.
    int firstMissing = -1;
    QString reason;
    // FTPS: the SHA-256 fingerprint of a certificate that was refused,
    // because nothing vouches for it or because it is not the pinned one.
    QString refusedCertificate;
    bool certificateChanged = false;

    int sentCount() const
    {
        int n = 0;
        for (const Photo& p : photos)
            n += p.state == PhotoState::Sent;
        return n;
    }
};
