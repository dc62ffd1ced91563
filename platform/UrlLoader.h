// Synchronous URL loading on libcurl, safe to call from any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>

struct UrlRequest {
    QByteArray url;
    QByteArray method = "GET";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A dead server must not hold a thread forever. 0 means the defaults:
    // the stall limit of CurlEasy::stallSeconds(), and a connection within
    // the shorter of that and 20 s.
    long connectTimeoutSeconds = 0;
    long stallTimeoutSeconds = 0;
    // The whole transfer must end within this; 0 for no limit but the
    // stall limit (a steady trickle then goes on as long as it likes).
    long totalTimeoutSeconds = 0;
    // A reply longer than this fails; 0 for no limit.
    qsizetype maxReplyBytes = 0;
    // When set (from any thread) the transfer ends soon after.
    const std::atomic<bool>* cancel = nullptr;
};

struct UrlResponse {
    bool ok = false;        // a reply arrived (any HTTP status)
    long httpStatus = 0;
    QByteArray data;
    QString errorDescription;  // set when !ok, for a person to read
};

class UrlLoader {
public:
    static UrlResponse sendSynchronousRequest(const UrlRequest& request);
    // The body as text, for short replies such as a shortened link; a
    // transport failure, an HTTP error status, a body that is not UTF-8,
    // over 64 KiB or not whole within the stall limit gives a null string
    // and a description in *error. A set *cancel ends the fetch soon after.
    static QString stringWithContentsOfURL(const QByteArray& url, QString* error,
                                           const std::atomic<bool>* cancel = nullptr);
};
