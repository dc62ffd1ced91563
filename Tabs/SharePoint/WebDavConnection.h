// One HTTP connection to a WebDAV server, used on one worker thread: PUT,
// PROPFIND, MKCOL and MOVE through one libcurl handle, which keeps the
// connection open from one call to the next. Each call blocks until the
// server has answered, Stop has been asked for, or nothing has moved for
// the stall time. The password goes to libcurl only, never into a URL.
#pragma once

#include "platform/CurlEasy.h"
#include "platform/WebDavSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>

class WebDavConnection {
public:
    using Auth = WebDavSettings::Auth;
    struct Settings {
        QByteArray origin;     // "https://host[:port]", no path
        QByteArray user;
        QByteArray password;
        Auth auth = Auth::Automatic;
        QByteArray pinnedKey;  // SHA-256 of the trusted public key; the pin replaces the CAs
        QByteArray caFile;     // CAs to trust instead of the system's
        int stallSeconds = 60;
    };
    struct Reply {
        bool ok = false;
        bool transient = false;  // worth another try later
        bool fatal = false;      // nothing more can go up: login, rights, room, certificate
        bool certificate = false;
        QString reason;          // for a person, when not ok
        CURLcode code = CURLE_OK;
        long status = 0;         // the HTTP status, 0 when none came
    };
    // A server's certificate, fetched without trusting it and without
    // sending anything of ours.
    struct Certificate {
        QString fingerprint;       // SHA-256 of the certificate, "AB:CD:..."
        QByteArray publicKeyHash;  // SHA-256 of its public key, raw
        QDateTime expires;
        QString error;
        bool ok() const { return error.isEmpty(); }
    };

    WebDavConnection(Settings settings, const std::atomic<bool>& stop);
    ~WebDavConnection();
    WebDavConnection(const WebDavConnection&) = delete;
    WebDavConnection& operator=(const WebDavConnection&) = delete;

    bool valid() const { return easy_.valid(); }
    void setPinnedKey(const QByteArray& key) { settings_.pinnedKey = key; }
    // The scheme another connection to the same server found (a CURLAUTH_
    // value); 0 while none is known. Taken over, it spares a first 401.
    long knownAuth() const { return authKnown_ ? authInUse_ : 0; }
    void takeKnownAuth(long scheme)
    {
        if (scheme != 0 && authInUse_ == long(CURLAUTH_ANY))
            authInUse_ = scheme;
    }
    // Bytes of the current upload that have left.
    qint64 bytesSent() const { return progress_.load(); }

    // Paths are escaped already and start with "/".
    Reply put(const QByteArray& path, int fd, qint64 size);
    // The reply's body (a multistatus) in *body.
    Reply propfind(const QByteArray& path, int depth, QByteArray* body);
    Reply mkcol(const QByteArray& path);
    // Replaces what is at to.
    Reply move(const QByteArray& from, const QByteArray& to);
    Reply remove(const QByteArray& path);

    // Why a request ended so, for a person; location and formsAuth from
    // the reply's headers. Public for tests.
    static Reply judge(CURLcode code, long status, const QByteArray& location = QByteArray(), bool formsAuth = false);
    // A redirect to a page where a person signs in.
    static bool isLoginPage(const QByteArray& location);
    // "AB:CD:..." for any spelling of 64 hex digits (colons or not, any
    // case, "SHA256:" before); empty when it is not one.
    static QString normalizedFingerprint(const QString& text);
    static Certificate fetchCertificate(const QByteArray& origin, int timeoutSeconds, const std::atomic<bool>& stop);

private:
    bool prepare(const QByteArray& path, const char* method);
    Reply perform();

    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);

    Settings settings_;
    const std::atomic<bool>& stop_;
    CurlEasy easy_;
    long authInUse_ = long(CURLAUTH_ANY);
    bool authKnown_ = false;  // a request passed: later ones skip the first 401
    // The current request.
    int fd_ = -1;
    QByteArray memoryBody_;  // a request body from memory (PROPFIND)
    qint64 readAt_ = 0;
    bool readFailed_ = false;
    bool stalled_ = false;
    QByteArray body_;
    QByteArray location_;
    bool formsAuth_ = false;
    std::atomic<qint64> progress_{0};
    curl_off_t lastUp_ = -1, lastDown_ = -1;
    std::chrono::steady_clock::time_point lastActivity_;
};
