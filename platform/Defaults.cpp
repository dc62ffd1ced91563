#include "Defaults.h"
#include "UniqueFd.h"

#include "UserFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A link (or a folder, a pipe...) at the settings path, or at its folder,
// is damage: whoever placed it would choose which file gets the password.
QString damageAt(const QString& path)
{
    struct stat st {};
    const QString folder = QFileInfo(path).absolutePath();
    if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
        return QString("%1 is a link or not a folder").arg(folder);
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QString("%1 is a link or not a plain file").arg(path);
    return QString();
}

// Create the file empty and private before QSettings ever writes it, so no
// other user can read it even for a moment.
void ensurePrivateFile(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    UserFolder::makePath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray native = QFile::encodeName(path);
    const UniqueFd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.isValid())
        ::fchmod(fd.get(), 0600);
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

QSettings* Defaults::settings()
{
    // Looked at on every use: QSettings writes by itself, later, from the
    // event loop, and must find no link to write through then either.
    const QString path = filePath();
    const QString damage = damageAt(path);
    if (!damage.isEmpty()) {
        if (damage_.isEmpty() || path != openPath_) {
            qWarning().noquote() << "Settings:" << damage << "- nothing is read or written through it";
            unsaved_.clear();
            settings_.reset();
            openPath_ = path;
        }
        damage_ = damage;
        return nullptr;
    }
    if (!settings_ || path != openPath_ || !damage_.isEmpty()) {
        if (settings_)
            settings_->sync();
        damage_.clear();
        unsaved_.clear();
        ensurePrivateFile(path);
        if (!damageAt(path).isEmpty())
            return settings();
        settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
        openPath_ = path;
    }
    return settings_.get();
}

QString Defaults::damage()
{
    QMutexLocker lock(&mutex_);
    settings();
    return damage_;
}

QString Defaults::stringForKey(const QString& key)
{
    QMutexLocker lock(&mutex_);
    QSettings* s = settings();
    const QVariant v = s ? s->value(key) : unsaved_.value(key);
    if (!v.isValid())
        return QString();
    QString text = v.toString();
    return text.isNull() ? QString("") : text;
}

std::optional<QDateTime> Defaults::dateForKey(const QString& key)
{
    QMutexLocker lock(&mutex_);
    QSettings* s = settings();
    const QVariant v = s ? s->value(key) : unsaved_.value(key);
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
    const QString text = value.isNull() ? QString("") : value;
    if (QSettings* s = settings())
        s->setValue(key, text);
    else
        unsaved_.insert(key, text);
}

void Defaults::setDate(const QString& key, const QDateTime& value)
{
    QMutexLocker lock(&mutex_);
    const QString text = value.toUTC().toString(Qt::ISODateWithMs);
    if (QSettings* s = settings())
        s->setValue(key, text);
    else
        unsaved_.insert(key, text);
}

void Defaults::removeObjectForKey(const QString& key)
{
    QMutexLocker lock(&mutex_);
    if (QSettings* s = settings())
        s->remove(key);
    else
        unsaved_.remove(key);
}

bool Defaults::synchronize()
{
    QMutexLocker lock(&mutex_);
    QSettings* s = settings();
    if (!s)
        return false;
    s->sync();
    // QSettings replaces the file on sync; keep it private whatever it did.
    if (damageAt(openPath_).isEmpty())
        ::chmod(QFile::encodeName(openPath_).constData(), 0600);
    return s->status() == QSettings::NoError;
}
