// What a WebDAV server says in a PROPFIND reply (207 Multi-Status): the
// entries of a folder, or the one resource asked about, with their sizes.
// Pure functions; a reply may lie, trickle in cut short, or name things
// outside the folder asked about, and is never trusted beyond what it can
// show.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class WebDavListing {
public:
    struct Entry {
        QByteArray path;     // the href's path, percent-decoded to bytes, without a trailing "/"
        qint64 size = -1;    // getcontentlength, -1 when absent or not a number
        bool isFolder = false;
    };

    // Every response in a multistatus body whose properties came with a
    // 2xx status. A body that is not well-formed XML gives what was read
    // before the fault, and *complete false.
    static QList<Entry> parse(const QByteArray& body, bool* complete = nullptr);
    // The decoded path of an href: an absolute URL's path, or the path
    // itself; "%XX" decoded to bytes; a trailing "/" dropped.
    static QByteArray decodedPath(const QByteArray& href);
    // The files directly inside folderPath (a decoded path), by name as
    // UTF-8 bytes: entries elsewhere, folders and the folder itself are
    // left out.
    static QList<Entry> filesIn(const QList<Entry>& entries, const QByteArray& folderPath);
    // The size of the file named name (its bytes) directly in folderPath; -1
    // when there is none, or the reply names it twice with two sizes.
    static qint64 sizeOf(const QList<Entry>& entries, const QByteArray& folderPath, const QByteArray& name);
};
