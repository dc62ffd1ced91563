// What each export did, photo by photo, kept between runs: which photos a
// destination already holds, which failed, and how far a cut-off transfer
// got. An SQLite database at $XDG_STATE_HOME/Lumora/journal.sqlite (mode
// 0600 in a 0700 folder). A journal must never stop an export: one that
// cannot be read is moved aside, with a notice, and a new one begins.
// Used on one thread only (the main thread).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class ExportJournal {
public:
    // Where photos went: the same place gives the same key, whatever the
    // spelling (host in lower case, FTP's port 21 and SFTP's 22 filled in,
    // the folder without "./" or a trailing "/").
    struct Destination {
        QString protocol;  // "ftp", "ftps", "sftp", "facebook", "webdav"
        QString host;      // Facebook: the page id
        int port = 0;      // 0: the protocol's own
        QString user;
        QString folder;    // Facebook: the album id
        QString key() const;
    };
    // A photo as it is on disk now. options: how a copy is made ("" for the
    // file itself); a photo sent with other options counts as not sent.
    struct LocalPhoto {
        QString path;
        qint64 size = -1;
        qint64 mtime = 0;  // seconds since 1970 (UTC), as stat gives it
        QString options;
        static LocalPhoto of(const QString& path, const QString& options = QString());
    };
    enum class State { Sent, Failed, Partial };
    struct Entry {
        QString remoteName;
        LocalPhoto local;
        State state = State::Failed;
        QString reason;      // Failed, Partial: why
        // Partial: what the server holds under the temporary name; Sent:
        // under its own (a made copy's size, not the photo's; -1: not known).
        qint64 bytes = -1;
        qint64 time = 0;     // when it was written, seconds since 1970
    };

    // The standard journal ($XDG_STATE_HOME, else ~/.local/state), or
    // LUMORA_JOURNAL for tests. An empty path: no journal at all.
    explicit ExportJournal(const QString& path = standardPath());
    ~ExportJournal();
    ExportJournal(const ExportJournal&) = delete;
    ExportJournal& operator=(const ExportJournal&) = delete;

    static QString standardPath();
    bool isOpen() const;
    // A line for the status line when the journal was moved aside or
    // cannot be kept, once; empty otherwise.
    QString takeNotice();

    // A new export to the destination begins; its photos' outcomes follow.
    // album: Facebook's album id, for a retry into the same album.
    void beginExport(const Destination& destination, const QString& album = QString());
    // Written at once, so a crash loses at most the photo in flight.
    void record(const Destination& destination, const QString& remoteName, const LocalPhoto& local, State state,
                const QString& reason = QString(), qint64 bytes = -1);

    // The destination's entry for that remote name, if any.
    bool find(const Destination& destination, const QString& remoteName, Entry* entry) const;
    // Sent before and unchanged since: same path, size, time and options.
    bool wasSent(const Destination& destination, const QString& remoteName, const LocalPhoto& local) const;
    // Cut off before with exactly these bytes: the number the server held.
    qint64 partialBytes(const Destination& destination, const QString& remoteName, const LocalPhoto& local) const;
    // The local paths that did not arrive in the last export to the
    // destination, in the order they were recorded.
    QStringList failedInLastExport(const Destination& destination) const;
    // The album of the last export to the destination (Facebook).
    QString lastAlbum(const Destination& destination) const;
    // Forgets everything about the destination; the number of entries removed.
    int forget(const Destination& destination);

private:
    struct Data;
    std::unique_ptr<Data> d_;
};
