// FTP upload of a whole selection, in this process through libcurl: one
// control connection per worker (one, or up to four with parallel uploads),
// each photo sent under a temporary name, its size asked back from the
// server, and only then renamed to its own name. Photos that an earlier
// export sent are skipped once a listing shows them still there; a photo
// cut off before continues where the server's copy ends; a passing failure
// is tried again.
#pragma once

#include "FtpConnection.h"
#include "FtpsCertificateProbe.h"
#include "UploadRun.h"

#include <QList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

class FtpUploadRun : public UploadRun {
    Q_OBJECT
public:
    explicit FtpUploadRun(UploadJob job, QObject* parent = nullptr);
    ~FtpUploadRun() override;

    // "host" or "host:port" with a port 1-65535, or a bracketed IPv6
    // address; anything else could send the connection elsewhere.
    static bool isValidServer(const QString& server);
    // A loopback, private or link-local address.
    static bool isNearby(const QString& server);
    // Host and port of a valid server ("host", "host:port", "[v6]:port");
    // FTP's port 21 when none is given.
    static void splitServer(const QString& server, QString* host, quint16* port);
    // "host:port" as the trusted certificates are filed.
    static QString pinKey(const QString& server);
    // The folder's URL that every request starts from, ending in "/".
    static QByteArray folderUrl(const UploadJob& job);

protected:
    bool prepare(Launch* launch, QString* error) override;
    void output(const QByteArray&, bool) override {}
    void concluded(int status, bool bySignal) override;
    void stopping() override;

private:
    struct Worker {
        std::unique_ptr<FtpConnection> connection;
        std::thread thread;
        std::atomic<int> photo{-1};  // the one it sends now
        bool settled = false;        // under mutex_: logged in once, or gone
    };
    struct Outcome {
        UploadResult::PhotoState state = UploadResult::PhotoState::Failed;
        QString error;
        qint64 partialBytes = -1;
        qint64 sentBytes = -1;
        bool transient = false;   // another try may pass
        bool connectionLost = false;  // the connection failed, not this photo
        bool fatal = false;       // nothing more can go up (login, certificate)
        bool certificate = false; // the server's certificate was refused
        bool handedOver = false;  // this connection was not let in: another sends it
    };

    void work(Worker* worker, bool lists);
    Outcome send(Worker* worker, int index);
    Outcome sendOnce(FtpConnection& connection, int index, int fd, qint64 mtime, bool resume);
    int takeNext(Worker* worker);
    void settle(Worker* worker);
    void giveBack(int index);
    bool pause(int ms);
    void photoEnded(int index, const Outcome& outcome);
    void workerEnded();
    void showProgress();
    bool checkPinnedCertificate(QString* error);
    FtpsCertificateProbe::Certificate fetchCertificate();
    void explainRefusedCertificate();

    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> loggedIn_{0};  // workers whose login the server took
    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    int next_ = 0;
    QList<int> givenBack_;
    int unsettled_ = 0;  // workers not yet logged in that may still give a photo back
    bool listed_ = false;
    QList<FtpListing::Entry> listing_;
    QList<bool> skip_;
    // Main thread only.
    QString copies_;  // the private folder, for keyword copies
    QByteArray pinnedKey_;
    bool certificateRefused_ = false;
    bool fatal_ = false;
    int running_ = 0;
    QList<qint64> sizes_;
    int current_ = -1;  // the photo whose bar the panel shows (serial)
    double lastPercent_ = -1;
    QTimer* progressTimer_ = nullptr;
    QString notice_;
};
