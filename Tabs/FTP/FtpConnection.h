// One FTP control connection of an upload run, used on one worker thread:
// a photo sent under a name, its size asked back from the server, a rename,
// a listing. Each call blocks until the server has answered, Stop has been
// asked for, or the server has been silent for the stall time; the
// connection is kept open from one call to the next.
#pragma once

#include "FtpListing.h"
#include "platform/CurlEasy.h"
#include "platform/StallWatchdog.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>

class FtpConnection {
public:
    struct Settings {
        QByteArray folderUrl;  // "ftp://host[:port]/folder/", escaped, ending in "/"
        QByteArray user;
        QByteArray password;
        bool requireTls = false;
        QByteArray pinnedKey;  // SHA-256 of the trusted public key; the pin replaces the CAs
        QByteArray caFile;     // CAs to trust instead of the system's
        int stallSeconds = 60;
        bool nearby = false;   // loopback or the local network
    };
    // How one call ended.
    struct Reply {
        bool ok = false;
        bool transient = false;  // worth another try later
        QString reason;          // for a person, when not ok
        CURLcode code = CURLE_OK;
        long response = 0;       // the server's last reply code
    };

    FtpConnection(Settings settings, const std::atomic<bool>& stop);
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    bool valid() const { return easy_.valid(); }
    // The server accepted a login on this connection at least once.
    bool loggedIn() const { return loggedIn_; }
    // The server lists MFMT: modification times can be set.
    bool setsTimes() const { return mfmt_; }
    // Bytes of the current upload that have left (resumed ones included).
    qint64 bytesSent() const { return progress_.load(); }

    // Sends what fd holds, from its start or, with resume, from the size
    // the server already has of remoteName. *sent: the bytes the file held
    // (all of it that was read); *serverSize: the size the server reports
    // afterwards, -1 when it cannot tell.
    Reply upload(const QString& remoteName, int fd, bool resume, qint64* sent, qint64* serverSize);
    // Renames within the folder, replacing a file of that name, and sets
    // the modification time where the server can (mtime: seconds, UTC; 0: not).
    Reply rename(const QString& from, const QString& to, qint64 mtime);
    Reply setTime(const QString& name, qint64 mtime);
    // The folder's files; an absent folder is an empty one.
    Reply list(QList<FtpListing::Entry>* entries);

    // Why a transfer ended so, for a person, and whether trying again later
    // could help. Public for tests.
    static Reply judge(CURLcode code, long response);
    // The server's words of a reply line, safe to show: printable, short.
    static QString shownReply(const QByteArray& line);

private:
    bool prepareRequest(const QByteArray& url);
    CURLcode perform();
    Reply finished(CURLcode code);
    QByteArray lastReplyLine() const;
    QByteArray answerTo(const QByteArray& command) const;

    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);

    Settings settings_;
    const std::atomic<bool>& stop_;
    CurlEasy easy_;
    // The exchange of the current call: what we said and what came back.
    QList<QByteArray> commands_;
    QList<QByteArray> replies_;
    QList<int> replyAfter_;  // for each reply, how many commands had gone out
    bool featAsked_ = false;
    bool mfmt_ = false;
    bool loggedIn_ = false;
    bool stalled_ = false;
    bool readFailed_ = false;
    int fd_ = -1;
    qint64 offset_ = 0;
    qint64 read_ = 0;
    std::atomic<qint64> progress_{0};
    qint64 lastUploaded_ = -1;
    StallWatchdog silence_;  // fed by every byte and reply; read in onProgress
    QByteArray listing_;
};
