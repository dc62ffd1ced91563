/*
 * Makes a folder with mkdtemp, which POSIX creates so only its owner can enter it, writes files
 * into it created exclusively with mode 0600, and deletes it with its contents when the object
 * goes.
 */
#include "PrivateFolder.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PrivateFolder::PrivateFolder(const QString& prefix)
{
    // mkdtemp replaces the six X's with a unique suffix in place, so templ then holds the real
    // path; on failure path_ stays empty and error_ keeps the reason.
    QByteArray templ = QFile::encodeName(QDir::tempPath() + "/" + prefix + "XXXXXX");
    if (::mkdtemp(templ.data()))
        path_ = QFile::decodeName(templ);
    else
        error_ = QString::fromLocal8Bit(std::strerror(errno));
}

PrivateFolder::~PrivateFolder()
{
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

bool PrivateFolder::writeFile(const QString& name, const QByteArray& bytes, QString* error) const
{
    const QByteArray path = QFile::encodeName(path_ + "/" + name);
    UniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid()) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            fd.reset();
            ::unlink(path.constData());
            return false;
        }
        done += n;
    }
    // A write the kernel could not complete may show only at the close.
    if (!fd.reset()) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(path.constData());
        return false;
    }
    return true;
}
