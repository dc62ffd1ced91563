// How an upload run ended, photo by photo.
#pragma once

#include <QList>
#include <QString>

struct UploadResult {
    // AlreadyThere: sent by an earlier export, unchanged, and the server
    // still holds it with its size; nothing was sent.
    enum class PhotoState { NotSent, Sent, Failed, AlreadyThere };
    struct Photo {
        PhotoState state = PhotoState::NotSent;
        QString error;  // for a failed photo: why
        // Bytes of it that the server holds under its temporary name after
        // a failure (-1: none known), so a later run can continue there.
        qint64 partialBytes = -1;
        // What the server holds of it once it arrived (-1: not known).
        qint64 sentBytes = -1;
    };
    enum class Outcome { Succeeded, Failed, Stopped };

    Outcome outcome = Outcome::Failed;
    QList<Photo> photos;
    // The first photo that did not arrive (-1: none, or the run failed
    // before any photo, see reason), and why the run ended.
    int firstMissing = -1;
    QString reason;
    // The run failed for a reason that a new session may not meet: the
    // connection was lost or went silent, or the server cut a photo short.
    bool passing = false;
    // FTPS: the SHA-256 fingerprint of a certificate that was refused,
    // because nothing vouches for it or because it is not the pinned one.
    QString refusedCertificate;
    bool certificateChanged = false;
    // Something the user should hear although the run went on.
    QString warning;

    int sentCount() const { return count(PhotoState::Sent); }
    int alreadyThereCount() const { return count(PhotoState::AlreadyThere); }
    int count(PhotoState state) const
    {
        int n = 0;
        for (const Photo& p : photos)
            n += p.state == state;
        return n;
    }
    // On the server now, sent by this run or an earlier one.
    static bool arrived(PhotoState state) { return state == PhotoState::Sent || state == PhotoState::AlreadyThere; }
};
