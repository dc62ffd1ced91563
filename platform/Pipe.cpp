#include "Pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Pipe::Pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
        ::fcntl(readFd_, F_SETFL, ::fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    }
}

Pipe::~Pipe()
{
    if (readFd_ >= 0)
        ::close(readFd_);
    closeWriteEnd();
}

QByteArray Pipe::readAvailableData()
{
    QByteArray out;
    if (readFd_ < 0)
        return out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // EAGAIN: nothing more now; 0: writer gone
    }
    return out;
}

bool Pipe::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (writeFd_ >= 0 && done < bytes.size()) {
        ssize_t n = ::write(writeFd_, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

void Pipe::closeWriteEnd()
{
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
}

void Pipe::closeReadEnd()
{
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
}
