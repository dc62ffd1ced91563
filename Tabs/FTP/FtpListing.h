// A remote folder's listing, read from an FTP server's MLSD or LIST answer:
// which regular files it holds, and their sizes. Pure functions; names are
// whatever bytes the server sent, read as UTF-8.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class FtpListing {
public:
    struct Entry {
        QString name;
        qint64 size = -1;
        bool isFile = false;  // a regular file (not a folder, link or device)
    };

    // RFC 3659 lines: "fact=value;fact=value; name".
    static QList<Entry> parseMlsd(const QByteArray& text);
    // The Unix "ls -l" form most servers answer LIST with:
    // "-rw-r--r--  1 owner group  1234 Dec 13 10:01 name".
    static QList<Entry> parseList(const QByteArray& text);
    // The size of a regular file of that name, or -1.
    static qint64 sizeOf(const QList<Entry>& entries, const QString& name);
};
