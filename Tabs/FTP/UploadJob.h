// What one upload run sends, and where: read from the tab's fields once
// when the export starts.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QList>
#include <QString>
#include <QStringList>

struct UploadJob {
    struct Photo {
        QString path;        // the local file, as the host gives it
        QString remoteName;  // its name on the server (see RemoteNames)
        QStringList keywords;
        bool writeKeywords = false;  // FTP: send a copy with the keywords in its IPTC data
        // Sent before, unchanged since (the journal says so): skipped when
        // the server still holds a file of this name and size. -1: send it.
        qint64 sentSize = -1;
        // An earlier run of the same bytes was cut off: its temporary file
        // on the server may be continued instead of sent again.
        bool mayResume = false;
        // When these apply, a copy made from the photo goes instead of it
        // (see PhotoCopyPipeline), carrying the keywords when written.
        PhotoCopyOptions copy{};
    };

    QString server;  // FTP: host[:port]; SFTP: host
    QString folder;
    QString user;
    QString password;
    QString port;  // SFTP only
    QList<Photo> photos;
    int parallel = 1;       // transfers at once, 1 to 4
    int stallSeconds = 60;  // a connection without progress this long fails
    QString knownHostsFile;  // SFTP: host keys accepted on first use
    QString identityFile;    // SFTP: a key besides the user's own (tests)
    // FTP over explicit TLS for the control and every data connection,
    // never falling back to plain FTP.
    bool requireTls = false;
    QString pinsFile;  // FTPS: the certificates the user trusted (see FtpsPins)
    QString caFile;    // FTPS: CA certificates to trust instead of the system's
    // Each photo goes up under a temporary name beside its own, and is
    // renamed once the server holds all of it; off for servers that forbid
    // renames.
    bool viaTemporaryName = true;
    // A photo whose transfer fails for a passing reason is tried again this
    // many times, after retryDelayMs, then twice, then four times that.
    int retries = 3;
    int retryDelayMs = 1000;

    // ".NAME.lumora-part": hidden from galleries and listings, in the same
    // folder so that the rename is one step on the server.
    static QString temporaryName(const QString& remoteName)
    {
        return "." + remoteName + ".lumora-part";
    }
};
