#include "Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Create the file empty and private before QSettings ever writes it, so no
// other user can read it even for a moment.
void ensurePrivateFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    ::chmod(native.constData(), 0600);
}

}  // namespace

Defaults& Defaults::standardUserDefaults()
{
    static Defaults instance;
    return instance;
}

QString Defaults::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Lumora/Lumora.conf");
}

QSettings& Defaults::settings()
{
    const QString path = filePath();
    if (!settings_ || path != openPath_) {
        if (settings_)
            settings_->sync();
        ensurePrivateFile(path);
        settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
        openPath_ = path;
    }
    return *settings_;
}

QString Defaults::stringForKey(const QString& key)
{
    QMutexLocker lock(&mutex_);
    const QVariant v = settings().value(key);
    if (!v.isValid())
        return QString();
    QString s = v.toString();
    return s.isNull() ? QString("") : s;
}

std::optional<QDateTime> Defaults::dateForKey(const QString& key)
{
    QMutexLocker lock(&mutex_);
    const QVariant v = settings().value(key);
    if (!v.isValid())
        return std::nullopt;
    QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

void Defaults::setString(const QString& key, const QString& value)
{
    QMutexLocker lock(&mutex_);
    settings().setValue(key, value.isNull() ? QString("") : value);
}

void Defaults::setDate(const QString& key, const QDateTime& value)
{
    QMutexLocker lock(&mutex_);
    settings().setValue(key, value.toUTC().toString(Qt::ISODateWithMs));
}

void Defaults::removeObjectForKey(const QString& key)
{
    QMutexLocker lock(&mutex_);
    settings().remove(key);
}

bool Defaults::synchronize()
{
    QMutexLocker lock(&mutex_);
    QSettings& s = settings();
    s.sync();
    // QSettings replaces the file on sync; keep it private whatever it did.
    ::chmod(QFile::encodeName(openPath_).constData(), 0600);
    return s.status() == QSettings::NoError;
}
