// FTP upload of a whole selection by one curl run over one control
// connection (or up to four, with parallel uploads). curl reads its
// instructions, credentials included, from a pipe: nothing of the job is
// on its command line, and URL globbing is off.
#pragma once

#include "CurlMeter.h"
#include "FtpsCertificateProbe.h"
#include "UploadRun.h"

#include <QElapsedTimer>
#include <memory>
#include <vector>

class KeywordFeeder;
class QTimer;

class FtpUploadRun : public UploadRun {
    Q_OBJECT
public:
    explicit FtpUploadRun(UploadJob job, QObject* parent = nullptr);
    ~FtpUploadRun() override;

    // curl's configuration text for the job; copies[i] is what photo i
    // uploads (the photo itself, or its keyword copy). Public for tests.
    // pinnedKey: the SHA-256 of the trusted certificate's public key, for
    // FTPS with a pinned certificate. mark: what starts the line curl
    // writes after each transfer.
    static QByteArray config(const UploadJob& job, const QStringList& uploadPaths, int stallSeconds,
                             const QByteArray& pinnedKey = QByteArray(), const QByteArray& mark = "@@lumora ");
    // "host" or "host:port" with a port 1-65535, or a bracketed IPv6
    // address; anything else could send the connection elsewhere.
    static bool isValidServer(const QString& server);
    // A loopback, private or link-local address.
    static bool isNearby(const QString& server);
    // Why curl ended with this exit status, in words for the status line.
    static QString reasonForExit(int curlStatus);
    // Host and port of a valid server ("host", "host:port", "[v6]:port");
    // FTP's port 21 when none is given.
    static void splitServer(const QString& server, QString* host, quint16* port);
    // "host:port" as the trusted certificates are filed.
    static QString pinKey(const QString& server);

protected:
    bool prepare(Launch* launch, QString* error) override;
    void output(const QByteArray& bytes, bool isError) override;
    void concluded(int status, bool bySignal) override;

private:
    void transferEnded(int index, int exitCode, int responseCode, qint64 uploaded);
    void feedAhead();
    void startMore();
    void concludedWith(int status, bool bySignal);
    bool checkPinnedCertificate(QString* error);
    FtpsCertificateProbe::Certificate fetchCertificate();
    void explainRefusedCertificate();

    QStringList uploadPaths_;
    QList<qint64> sizes_;
    std::vector<std::unique_ptr<KeywordFeeder>> feeders_;  // per photo; null: none or not yet
    QTimer* feedProgress_ = nullptr;
    QTimer* watchdog_ = nullptr;
    QElapsedTimer quietSince_;
    QByteArray lastMoved_;
    bool stalled_ = false;
    QByteArray linePending_;
    CurlMeter meter_;
    int done_ = 0;
    int started_ = 0;
    int unreadable_ = -1;  // a keyword photo that could not even be copied
    QByteArray mark_;
    QByteArray pinnedKey_;
    bool certificateRefused_ = false;  // curl refused the server's certificate
    int current_ = -1;  // the photo whose transfer the file bar shows (serial)
};
