#include "FtpsCertificateProbe.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace {

// A reply longer than this is not an FTP server's.
constexpr qsizetype kMaxReply = 16 * 1024;

// Reads one whole reply (multi-line ones end with "NNN "); its code, or -1.
int readReply(QSslSocket& socket, const QDeadlineTimer& deadline)
{
    QByteArray text;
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
        if (socket.bytesAvailable() > kMaxReply || deadline.hasExpired())
            return -1;
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return -1;
    }
}

}  // namespace

FtpsCertificateProbe::Certificate FtpsCertificateProbe::fetch(const QString& host, quint16 port, int timeoutSeconds)
{
    Certificate c;
    if (!QSslSocket::supportsSsl()) {
        c.error = QObject::tr("TLS is not available on this system");
        return c;
    }
    const QDeadlineTimer deadline(qint64(timeoutSeconds) * 1000);
    auto remaining = [&] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    QSslSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(remaining())) {
        c.error = QObject::tr("could not connect");
        return c;
    }
    if (readReply(socket, deadline) != 220) {
        c.error = QObject::tr("the server did not greet as an FTP server");
        return c;
    }
    socket.write("AUTH TLS\r\n");
    if (readReply(socket, deadline) != 234) {
        c.error = QObject::tr("the server does not offer TLS");
        return c;
    }
    // Only to read the certificate: it is judged by the caller.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setPeerVerifyName(host);
    socket.startClientEncryption();
    if (!socket.waitForEncrypted(remaining())) {
        c.error = QObject::tr("the secure connection failed: %1").arg(socket.errorString());
        return c;
    }
    const QSslCertificate cert = socket.peerCertificate();
    socket.abort();
    if (cert.isNull()) {
        c.error = QObject::tr("the server showed no certificate");
        return c;
    }
    c.fingerprint = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QByteArray key = cert.publicKey().toDer();
    if (!key.isEmpty())
        c.publicKeyHash = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    return c;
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
    for (int i = 0; i < hex.size(); i += 2) {
        if (i)
            out += ':';
        out += hex.mid(i, 2);
    }
    return out;
}
