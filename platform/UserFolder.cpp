/*
 * Creates folders and files that belong to the user alone, using POSIX calls with the mode given
 * at creation.
 */
#include "UserFolder.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool UserFolder::makePath(const QString& path)
{
    const QByteArray full = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    // Walks each prefix that ends before a slash, then the full path: for /a/b/c it makes /a, then
    // /a/b, then /a/b/c.
    for (qsizetype slash = full.indexOf('/', 1);; slash = full.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? full : full.left(slash);
        // An existing entry of any type is accepted here; the stat below checks that the final one
        // is a folder.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    struct stat st {};
    return ::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UserFolder::makePrivateFile(const QString& path)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.isValid())
        return false;
    struct stat st {};
    // Refuses a link (O_NOFOLLOW), a file that is not regular and another user's file; the mode is
    // changed only when it differs from 0600.
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           ((st.st_mode & 07777) == 0600 || ::fchmod(fd.get(), 0600) == 0);
}
