// Synchronous URL loading on libcurl, safe to call from any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct UrlRequest {
    QByteArray url;
    QByteArray method = "GET";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A dead server must not hold a thread forever.
    long connectTimeoutSeconds = 20;
    long stallTimeoutSeconds = 60;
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
    // curl's process-wide set-up, done once whoever asks first.
    static void ensureGlobalInit();
};
