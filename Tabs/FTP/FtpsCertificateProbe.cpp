/*
 * Fetches the certificate an FTPS server presents by greeting it over plain FTP, asking for AUTH
 * TLS and completing the handshake without verification, then aborts the connection before any
 * login. fetch drives every wait through a Waiter that runs this thread's event loop against one
 * shared deadline, and readReply gathers each complete reply. whyNotTrusted and
 * normalizedFingerprint work only on the strings and fields already fetched.
 */
#include "FtpsCertificateProbe.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <functional>

namespace {

// A reply longer than this is not an FTP server's.
constexpr qsizetype kMaxReply = 16 * 1024;

// The probe's waits run this thread's event loop in short turns, so that the
// deadline and a cancel are seen within 50 ms: Qt's blocking waits cannot be
// cut short, and a timed-out waitForConnected() drops the connection.
class Waiter {
public:
    Waiter(QAbstractSocket& socket, const QDeadlineTimer& deadline, const std::atomic<bool>* cancel)
        : socket_(socket), deadline_(deadline), cancel_(cancel)
    {
        // The 50 ms tick wakes processEvents(WaitForMoreEvents) even when the socket is silent, so
        // an expired deadline or a set cancel is noticed.
        tick_.start(50);
    }
    // True once done() holds; false at the deadline, on a cancel, or when
    // the connection is gone.
    bool until(const std::function<bool()>& done)
    {
        while (!done()) {
            if (deadline_.hasExpired() || (cancel_ && cancel_->load()) ||
                socket_.state() == QAbstractSocket::UnconnectedState)
                return done();
            loop_.processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

private:
    QAbstractSocket& socket_;
    const QDeadlineTimer& deadline_;
    const std::atomic<bool>* cancel_;
    QTimer tick_;
    QEventLoop loop_;
};

// Reads one whole reply (multi-line ones end with "NNN "); its code, or -1.
int readReply(QSslSocket& socket, Waiter& wait)
{
    QByteArray text;
    // Only a closing line "NNN text" at the very end of the gathered text matches; a continuation
    // such as "220-Welcome" does not, so a multi-line reply is read until its last line.
    static const QRegularExpression last("(?:^|\\n)([0-9]{3}) [^\\n]*\\r?\\n$");
    while (true) {
        while (socket.canReadLine()) {
            text += socket.readLine(kMaxReply);
            const QRegularExpressionMatch m = last.match(QString::fromLatin1(text));
            if (m.hasMatch())
                return m.captured(1).toInt();
            if (text.size() > kMaxReply)
                return -1;
        }
        // Bounds data arriving without any newline, which canReadLine would never report.
        if (socket.bytesAvailable() > kMaxReply)
            return -1;
        if (!wait.until([&] { return socket.canReadLine() || socket.bytesAvailable() > kMaxReply; }))
            return -1;
    }
}

}  // namespace

FtpsCertificateProbe::Certificate FtpsCertificateProbe::fetch(const QString& host, quint16 port, int timeoutSeconds,
                                                              const std::atomic<bool>* cancel)
{
    Certificate c;
    if (!QSslSocket::supportsSsl()) {
        c.error = QObject::tr("TLS is not available on this system");
        return c;
    }
    // One deadline for connect, greeting, AUTH reply and handshake together, not one per step.
    const QDeadlineTimer deadline(qint64(timeoutSeconds) * 1000);
    QSslSocket socket;
    Waiter wait(socket, deadline, cancel);
    socket.connectToHost(host, port);
    if (!wait.until([&] { return socket.state() == QAbstractSocket::ConnectedState; })) {
        c.error = QObject::tr("could not connect");
        return c;
    }
    if (readReply(socket, wait) != 220) {
        c.error = QObject::tr("the server did not greet as an FTP server");
        return c;
    }
    socket.write("AUTH TLS\r\n");
    if (readReply(socket, wait) != 234) {
        c.error = QObject::tr("the server does not offer TLS");
        return c;
    }
    // Only to read the certificate: it is judged by the caller.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    // With VerifyNone the handshake still succeeds, but naming the host keeps HostNameMismatch
    // among the handshake errors, which sets otherHost below.
    socket.setPeerVerifyName(host);
    socket.startClientEncryption();
    if (!wait.until([&] { return socket.isEncrypted(); })) {
        c.error = QObject::tr("the secure connection failed: %1").arg(socket.errorString());
        return c;
    }
    const QSslCertificate cert = socket.peerCertificate();
    const QList<QSslError> problems = socket.sslHandshakeErrors();
    socket.abort();
    if (cert.isNull()) {
        c.error = QObject::tr("the server showed no certificate");
        return c;
    }
    // 32 digest bytes become 95 characters: 64 hex digits with 31 colons.
    c.fingerprint = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    c.expires = cert.expiryDate();
    // An invalid expiry date never counts as expired.
    c.expired = c.expires.isValid() && c.expires < QDateTime::currentDateTimeUtc();
    for (const QSslError& e : problems)
        c.otherHost = c.otherHost || e.error() == QSslError::HostNameMismatch;
    c.names = cert.subjectAlternativeNames().values(QSsl::DnsEntry) + cert.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    // Falls back to the subject's common name when no DNS or IP alternative names are listed.
    if (c.names.isEmpty())
        c.names = cert.subjectInfo(QSslCertificate::CommonName);
    const QByteArray key = cert.publicKey().toDer();
    // An empty key leaves publicKeyHash empty.
    if (!key.isEmpty())
        c.publicKeyHash = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    return c;
}

QString FtpsCertificateProbe::Certificate::whyNotTrusted() const
{
    // Expiry is checked first, so an expired certificate for another host reports only its date.
    if (expired)
        return QObject::tr("it expired on %1").arg(expires.toUTC().toString(Qt::ISODate));
    if (otherHost)
        return QObject::tr("it was made for another host (%1)").arg(names.join(", "));
    return QObject::tr("no authority this system trusts vouches for it");
}

QString FtpsCertificateProbe::normalizedFingerprint(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith("SHA256:", Qt::CaseInsensitive))
        hex = hex.mid(7);
    hex.remove(':');
    static const QRegularExpression digits("^[0-9A-Fa-f]{64}$");
    if (!digits.match(hex).hasMatch())
        return QString();
    hex = hex.toUpper();
    QString out;
    // Regroups as pairs, e.g. "abcd…" becomes "AB:CD:…", matching the form fetch produces.
    for (int i = 0; i < hex.size(); i += 2) {
        if (i)
            out += ':';
        out += hex.mid(i, 2);
    }
    return out;
}
