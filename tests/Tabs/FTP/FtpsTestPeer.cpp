#include "FtpsTestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

FtpsTestPeer::FtpsTestPeer()
{
    // Holds a non-ASCII letter, quotes and a space, plus a random hex suffix, so each peer's
    // password differs and must survive quoting.
    password_ = "s3cr\u00e9t \"pw\" " + QString::number(QRandomGenerator::global()->generate(), 16);
    QDir().mkpath(root());
}

FtpsTestPeer::~FtpsTestPeer()
{
    // Ends the child before dir_, which holds its certificates and root, is removed.
    stop();
}

bool FtpsTestPeer::openssl(const QStringList& args, QString* error, QByteArray* out)
{
    // Runs in dir_, so relative names such as ca.key and first.csr land there. Failure, a crash or
    // a nonzero exit after 60000 ms gives false with openssl's stderr.
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.start("/usr/bin/openssl", args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = "openssl " + args.join(' ') + ": " + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool FtpsTestPeer::makeCertificates(QString* error)
{
    if (!dir_.isValid()) {
        *error = "no temporary folder";
        return false;
    }
    QFile ext(dir_.path() + "/ext");
    // The subjectAltName lets the CA check accept "first" and "second" when they are reached as
    // 127.0.0.1.
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0) {
        *error = "cannot write the extensions file";
        return false;
    }
    ext.close();
    // P-256 keys, written unencrypted (-nodes) so the server loads them without a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!openssl(QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Lumora test CA"}, error))
        return false;
    // For each name: a key and request, signed by the test CA for 2 days with the extensions
    // above, then its SHA-256 fingerprint is printed and kept.
    for (const QString name : {"first", "second"}) {
        QByteArray printed;
        if (!openssl(QStringList{"req"} + ec + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1"}, error) ||
            !openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                      "-out", name + ".pem", "-days", "2", "-extfile", "ext"},
                     error) ||
            !openssl({"x509", "-in", name + ".pem", "-noout", "-fingerprint", "-sha256"}, error, &printed))
            return false;
        // "sha256 Fingerprint=AB:CD:..."
        const QString fp = QString::fromLatin1(printed.trimmed()).section('=', 1);
        (name == "first" ? first_ : second_) = fp;
    }
    QFile other(dir_.path() + "/ext-other");
    if (!other.open(QIODevice::WriteOnly) || other.write("subjectAltName=DNS:other.example\n") < 0) {
        *error = "cannot write the extensions file";
        return false;
    }
    other.close();
    if (!openssl(QStringList{"req"} + ec + QStringList{"-keyout", "otherhost.key", "-out", "otherhost.csr", "-subj", "/CN=other.example"}, error) ||
        !openssl({"x509", "-req", "-in", "otherhost.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", "otherhost.pem", "-days", "2", "-extfile", "ext-other"},
                 error))
        return false;
    QProcess python;
    python.start("/usr/bin/python3", {QStringLiteral(LUMORA_FTP_FIXTURES) + "/make_certificate.py", dir_.path(), "expired"});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = "make_certificate.py: " + QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    return true;
}

QString FtpsTestPeer::fingerprint(const QString& certificate) const
{
    QProcess p;
    // Runs openssl again on each call; if openssl prints nothing, the result is empty.
    p.start("/usr/bin/openssl", {"x509", "-in", dir_.path() + "/" + certificate + ".pem", "-noout", "-fingerprint", "-sha256"});
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput().trimmed()).section('=', 1);
}

bool FtpsTestPeer::start(Mode mode, bool secondCertificate, QString* error)
{
    return start(mode, QString(secondCertificate ? "second" : "first"), error);
}

bool FtpsTestPeer::start(Mode mode, const QString& certificate, QString* error)
{
    stop();
    // The port is picked once, by binding to port 0 and closing at scope end. Restarts reuse it,
    // so server() and any pins keyed by it stay valid.
    if (port_ == 0) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
    }
    const QString cert = dir_.path() + "/" + certificate;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FTPD_PASSWORD", password_);
    server_.setProcessEnvironment(env);
    // Each start logs to a new file, so log() never shows commands seen by an earlier server.
    server_.setStandardErrorFile(dir_.path() + "/server-" + QString::number(++starts_) + ".log");
    server_.start("/usr/bin/python3", {QStringLiteral(LUMORA_FTP_FIXTURES) + "/ftps_server.py", QString::number(port_),
                                       user(), root(), mode == Mode::Tls ? "tls" : mode == Mode::Plain ? "plain" : "home", cert + ".pem", cert + ".key"});
    if (!server_.waitForStarted(10000)) {
        *error = "python3 did not start: " + server_.errorString();
        return false;
    }
    // The old server's port may linger a moment: wait until ours answers.
    QElapsedTimer clock;
    clock.start();
    // Within 15000 ms: fail at once if the process has exited; otherwise, once the log reports
    // "starting FTP", ready means a connection receives a "220" greeting. The loop retries every
    // 50 ms.
    while (clock.elapsed() < 15000) {
        if (server_.state() != QProcess::Running) {
            *error = "the FTPS test server ended: " + QString::fromUtf8(log());
            return false;
        }
        if (log().contains("starting FTP")) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port_);
            if (s.waitForConnected(500) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
                return true;
        }
        QThread::msleep(50);
    }
    *error = "the FTPS test server did not answer: " + QString::fromUtf8(log());
    return false;
}

void FtpsTestPeer::stop()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    // Asks the server to end, then kills it if it is still running after 5000 ms.
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

QByteArray FtpsTestPeer::log() const
{
    // Reads the log of the latest start; before any start there is no file, and the result is
    // empty.
    QFile f(dir_.path() + "/server-" + QString::number(starts_) + ".log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
