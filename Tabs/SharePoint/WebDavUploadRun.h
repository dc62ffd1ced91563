// A WebDAV upload of a whole selection, in this process through libcurl:
// one connection per worker thread (1 to 4). The folder is made level by
// level (MKCOL) and listed once (PROPFIND); photos an earlier export sent
// and the server still holds are skipped. Each photo goes up (PUT) under a
// temporary name, its length is asked back (PROPFIND), and only then is it
// moved (MOVE, replacing) to its own name. A passing failure is tried again.
#pragma once

#include "WebDavConnection.h"
#include "WebDavJob.h"
#include "WebDavListing.h"
#include "WebDavResult.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PhotoCopyPipeline;
class PrivateFolder;
class QTimer;

class WebDavUploadRun : public QObject {
    Q_OBJECT
public:
    explicit WebDavUploadRun(WebDavJob job, QObject* parent = nullptr);
    ~WebDavUploadRun() override;

    // Starts and returns; finished() follows, also when the run cannot start.
    void start();
    // Ends every request at once; finished() then reports Stopped.
    void stop();
    bool isRunning() const { return running_ > 0; }
    const WebDavJob& job() const { return job_; }
    const WebDavResult& result() const { return result_; }

    // An address's "scheme://authority" and its path, each segment escaped;
    // false with *error for anything but an http(s) URL of a folder
    // without user name, query or fragment.
    static bool splitAddress(const QString& address, QByteArray* origin, QByteArray* path, QString* error);
    // path + "/" + each of the folder's segments escaped in full; false for
    // a folder with "." or ".." segments.
    static bool folderPath(const QByteArray& basePath, const QString& folder, QByteArray* path);
    static QByteArray escapedName(const QString& name);

signals:
    // The upload waits while the photo's copy is made (size or metadata options).
    void preparing(int index, const QString& path);
    void fileStarted(int index, const QString& path);
    void progress(int index, double filePercent);  // -1: all photos together
    void photoFinished(int index, bool sent);
    void finished(const WebDavResult& result);

private:
    struct Worker {
        std::unique_ptr<WebDavConnection> connection;
        std::thread thread;
        std::atomic<int> photo{-1};
    };
    struct Outcome {
        WebDavResult::PhotoState state = WebDavResult::PhotoState::Failed;
        QString error;
        qint64 sentBytes = -1;
        bool transient = false;
        bool fatal = false;
        bool connectionLost = false;  // the connection failed, not this photo
    };

    void work(Worker* worker, bool first);
    bool prepareFolder(WebDavConnection& connection);
    Outcome send(WebDavConnection& connection, int index);
    // The file to send for the photo (itself or its copy), with its tries.
    Outcome sendFile(WebDavConnection& connection, int index, const QString& source);
    Outcome sendOnce(WebDavConnection& connection, int index, int fd, qint64 size);
    int takeNext();
    bool pause(int ms);
    void failRun(const QString& reason, const WebDavConnection::Reply& reply);
    void photoEnded(int index, const Outcome& outcome);
    void workerEnded();
    void showProgress();
    void conclude();

    // Const: workers read it while the main thread does; a non-const
    // walk over its photos would detach (copy) the shared list under them.
    const WebDavJob job_;
    WebDavResult result_;
    QByteArray origin_;
    QByteArray basePath_;       // the address's path, escaped
    QByteArray folderPath_;     // escaped, without a trailing "/"
    QByteArray folderDecoded_;  // as the server's listing names it
    // Copies the options ask for, made a few photos ahead of the workers and
    // removed once sent; null when every photo goes as it is. Declared
    // before the workers, so that they end first.
    std::unique_ptr<PrivateFolder> copyFolder_;
    std::unique_ptr<PhotoCopyPipeline> copies_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<bool> stop_{false};
    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ready_ = false;  // folder made and listed
    bool failed_ = false; // nothing more goes up
    QString failure_;
    QString refusedCertificate_;
    bool certificateChanged_ = false;
    QByteArray pinnedKey_;
    long knownAuth_ = 0;  // the scheme the first connection found
    int next_ = 0;
    QList<bool> skip_;
    // Main thread only.
    int running_ = 0;
    bool stopRequested_ = false;
    bool finished_ = false;
    QList<qint64> sizes_;
    double lastPercent_ = -1;
    int current_ = -1;
    QTimer* progressTimer_ = nullptr;
};
