// A web service on 127.0.0.1 for the tests, run on a thread of its own, that
// records every request it receives.
#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <mutex>
#include <thread>
#include <vector>

struct RecordedRequest {
    QString method;
    QString path;
    QByteArray target;  // as sent, still escaped
    QMultiMap<QString, QString> params;  // the query as the server decodes it
    QMap<QString, QString> headers;  // lower-case names
};

class RecordingServer {
public:
    RecordingServer();
    ~RecordingServer();

    httplib::Server& server() { return server_; }
    // Starts listening; call after the handlers are set.
    void start();
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsFor(const QString& path) const;

    // An address on which nothing listens.
    static QString deadURL();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    // Not a QList: a copy handed out would share its array with this one,
    // and Qt's check whether that array is still shared before an append in
    // place is not ordered with the reader's last use of its copy.
    std::vector<RecordedRequest> requests_;
};
