// What one WebDAV upload run sends, and where: read from the tab's fields
// (or the automation seam's settings) once when the export starts.
#pragma once

#include "WebDavConnection.h"

#include "platform/PhotoCopyOptions.h"

#include <QCryptographicHash>
#include <QList>
#include <QString>

struct WebDavJob {
    struct Photo {
        QString path;        // the local file (or the copy made for this export)
        QString remoteName;  // its name on the server
        // Sent before, unchanged since (the journal says so): skipped when
        // the server still holds a file of this name and size. -1: send it.
        qint64 sentSize = -1;
    };

    QString address;  // "https://host[:port]/path" of a folder the user can write to
    QString folder;   // below the address, made level by level; "" for the address itself
    QString user;
    QString password;
    WebDavConnection::Auth auth = WebDavConnection::Auth::Automatic;
    QList<Photo> photos;
    PhotoCopyOptions copy;  // when it applies, made copies go in the photos' place
    int parallel = 1;       // connections at once, 1 to 4
    int stallSeconds = 60;  // a connection without progress this long fails
    QString pinnedFingerprint;  // a certificate the user trusted ("AB:CD:..."), replacing the CAs
    QString caFile;             // CAs to trust instead of the system's (tests)
    // A photo whose transfer fails for a passing reason is tried again this
    // many times, after retryDelayMs, then twice, then four times that.
    int retries = 2;
    int retryDelayMs = 1000;

    // ".NAME.lumora-part": hidden from galleries and listings, in the same
    // folder so that the MOVE is one step on the server. A name that would
    // pass the 255 bytes file systems allow gets a short one of its own.
    static QString temporaryName(const QString& remoteName)
    {
        const QString name = "." + remoteName + ".lumora-part";
        if (name.toUtf8().size() <= 255)
            return name;
        const QByteArray hash = QCryptographicHash::hash(remoteName.toUtf8(), QCryptographicHash::Sha256).toHex();
        return ".lumora-" + QString::fromLatin1(hash.left(32)) + ".lumora-part";
    }
};
