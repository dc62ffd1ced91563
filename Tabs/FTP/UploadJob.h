// What one upload run sends, and where: read from the tab's fields once
// when the export starts.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct UploadJob {
    struct Photo {
        QString path;        // the local file, as the host gives it
        QString remoteName;  // its name on the server (see RemoteNames)
        QStringList keywords;
        bool writeKeywords = false;  // FTP: send a copy with the keywords in its IPTC data
    };

    QString server;  // FTP: host[:port]; SFTP: host
    QString folder;
    QString user;
    QString password;
    QString port;  // SFTP only
    QList<Photo> photos;
    int parallel = 1;       // FTP: transfers at once, 1 to 4
    int stallSeconds = 60;  // a connection without progress this long fails
    QString knownHostsFile;  // SFTP: host keys accepted on first use
    QString identityFile;    // SFTP: a key besides the user's own (tests)
    // FTP over explicit TLS for the control and every data connection,
    // never falling back to plain FTP.
    bool requireTls = false;
    QString pinsFile;  // FTPS: the certificates the user trusted (see FtpsPins)
    QString caFile;    // FTPS: CA certificates to trust instead of the system's
};
