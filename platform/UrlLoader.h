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
    // The body as text; a transport failure or an HTTP error status gives a
    // null string and a description in *error.
    static QString stringWithContentsOfURL(const QByteArray& url, QString* error);
};
