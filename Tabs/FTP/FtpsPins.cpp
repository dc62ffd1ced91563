/*
 * Looks up and records trusted fingerprints in a text file at path_, one "key fingerprint" line
 * per host. Lookup returns the first exact key match; pinning rebuilds the whole file without
 * blank lines or earlier lines for that key, appends the new pair and commits it at once.
 */
#include "FtpsPins.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace {

QList<QByteArray> readLines(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives no lines, so lookup finds nothing and pin starts a new
    // file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().split('\n');
}

}  // namespace

QString FtpsPins::fingerprintFor(const QString& hostPort) const
{
    const QByteArray key = hostPort.toUtf8();
    for (const QByteArray& line : readLines(path_)) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        // Lines without exactly two space-separated fields are skipped.
        if (f.size() == 2 && f[0] == key)
            return QString::fromLatin1(f[1]);
    }
    return QString();
}

bool FtpsPins::pin(const QString& hostPort, const QString& fingerprint, QString* error) const
{
    const QByteArray key = hostPort.toUtf8();
    QByteArray text;
    for (const QByteArray& line : readLines(path_)) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        // Every line starting with this key is dropped, malformed or not, so pinning twice leaves
        // one line.
        if (line.trimmed().isEmpty() || (!f.isEmpty() && f[0] == key))
            continue;
        text += line.trimmed() + "\n";
    }
    text += key + " " + fingerprint.toLatin1() + "\n";
    // path_ is replaced only when commit() succeeds; on any failure the old file stays as it was,
    // and error must be non-null.
    QSaveFile out(path_);
    // Owner only from the first byte: QSaveFile's temporary file is made
    // private before anything is written.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(text) != text.size() || !out.commit()) {
        *error = QObject::tr("could not save the trusted certificate in %1: %2").arg(path_, out.errorString());
        return false;
    }
    return true;
}
