// Reads sftp's long listing ("ls -ln") of one folder or one file: the kind
// and size of each entry, by the name sftp shows for it. sftp prints names
// as they are, line breaks included, so a name on the server can forge a
// whole line; a name that two lines claim is therefore not believed.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <optional>

class SftpListing {
public:
    struct Entry {
        enum Kind { File, Folder, Link, Other } kind;
        qint64 size;
    };

    // The lines of the listing (sftp's echoes and messages among them are
    // ignored); prefix is the path listed as sftp shows it before each
    // name ("./").
    static SftpListing parse(const QByteArray& text, const QByteArray& prefix);

    // The entry of this name (without the prefix), or none when the listing
    // does not show it, or shows it twice.
    std::optional<Entry> find(const QByteArray& name) const;
    int size() const { return int(entries_.size()); }

private:
    QHash<QByteArray, Entry> entries_;
    QSet<QByteArray> doubtful_;
};
