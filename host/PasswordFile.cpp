#include "PasswordFile.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Reads up to the first line break, the end, or more than limit bytes,
// waiting in poll() so that a byte in interruptFd ends the wait.
bool readFirstLine(int fd, int interruptFd, QByteArray* line, QString* error)
{
    char buffer[512];
    while (!line->contains('\n') && line->size() <= PasswordFile::kLimit) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
        if (::poll(fds, interruptFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;  // the handler has written into interruptFd
            *error = systemError(errno);
            return false;
        }
        if (interruptFd >= 0 && fds[1].revents != 0) {
            *error = "interrupted";
            return false;
        }
        const size_t room = size_t(PasswordFile::kLimit + 1 - line->size());
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            *error = systemError(errno);
            return false;
        }
        if (n == 0)
            break;
        line->append(buffer, n);
    }
    return true;
}

}  // namespace

bool PasswordFile::read(const QString& name, int interruptFd, QString* password, QString* error)
{
    const bool standardInput = name == "-";
    // Opened without waiting: a FIFO with no writer would block open() itself.
    // Standard input is borrowed, never closed; a named file is ours.
    const UniqueFd opened(standardInput ? -1
                                        : ::open(QFile::encodeName(name).constData(),
                                                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = standardInput ? STDIN_FILENO : opened.get();
    if (fd < 0) {
        *error = QString("cannot read the password file '%1': %2").arg(name, systemError(errno));
        return false;
    }
    struct stat st {};
    QString why;
    QByteArray line;
    if (::fstat(fd, &st) != 0)
        why = systemError(errno);
    else if (!standardInput && !S_ISREG(st.st_mode))
        why = "not a regular file (give '-' to read standard input)";
    else
        readFirstLine(fd, interruptFd, &line, &why);
    if (why.isEmpty() && !line.contains('\n') && line.size() > kLimit)
        why = QString("its first line is longer than %1 bytes").arg(kLimit);
    if (!why.isEmpty()) {
        *error = QString("cannot read the password file '%1': %2").arg(name, why);
        return false;
    }
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    return true;
}
