// A pyftpdlib server of the test's own on a free loopback port: FTP over
// explicit TLS with certificates made for the test by a CA of its own (the
// "first" certificate, and a "second" one for a server that changed), or
// plain FTP (at its root, or at /home/USER below it). Its log shows every
// command and reply.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class FtpsTestPeer {
public:
    enum class Mode { Tls, Plain, PlainAtHome };

    FtpsTestPeer();
    ~FtpsTestPeer();

    // Makes the CA and its certificates; false with *error if one fails:
    // "first", "second", "otherhost" (made for other.example only) and
    // "expired" (its validity ended days ago).
    bool makeCertificates(QString* error);
    // Starts (or restarts, on the same port) the server.
    bool start(Mode mode, bool secondCertificate, QString* error);
    bool start(Mode mode, const QString& certificate, QString* error);
    void stop();

    QString server() const { return "127.0.0.1:" + QString::number(port_); }
    quint16 port() const { return port_; }
    QString user() const { return "lumoraftps"; }
    QString password() const { return password_; }
    QString root() const { return dir_.path() + "/root"; }
    QString caFile() const { return dir_.path() + "/ca.pem"; }
    // As `openssl x509 -fingerprint -sha256` prints it.
    QString fingerprint(bool second) const { return second ? second_ : first_; }
    QString fingerprint(const QString& certificate) const;
    // What the server logged since it last started.
    QByteArray log() const;

private:
    bool openssl(const QStringList& args, QString* error, QByteArray* out = nullptr);

    QTemporaryDir dir_;
    QProcess server_;
    quint16 port_ = 0;
    QString password_;
    QString first_, second_;
    int starts_ = 0;
};
