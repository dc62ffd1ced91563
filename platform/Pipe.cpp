/*
 * Wraps a pipe whose ends both close on exec and whose read end alone is made non-blocking, so
 * reads never wait while writes may.
 */
#include "Pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Pipe::Pipe()
{
    if (UniqueFd::makePipe(&readFd_, &writeFd_, O_CLOEXEC)) {
        const int fl = ::fcntl(readFd_.get(), F_GETFL);
        // A read end that would block cannot serve a UI timer: no pipe then.
        if (fl < 0 || ::fcntl(readFd_.get(), F_SETFL, fl | O_NONBLOCK) < 0) {
            readFd_.reset();
            writeFd_.reset();
        }
    }
}

QByteArray Pipe::readAvailableData()
{
    QByteArray out;
    if (!readFd_.isValid())
        return out;
    char buf[16384];
    for (;;) {
        // The loop drains everything buffered and stops at EAGAIN; any other error also ends it,
        // returning what was read so far.
        ssize_t n = ::read(readFd_.get(), buf, sizeof buf);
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
    // A short write is continued from done; with the write end closed nothing is written and false
    // results, though empty bytes return true.
    while (writeFd_.isValid() && done < bytes.size()) {
        ssize_t n = ::write(writeFd_.get(), bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero count ends the loop rather than retrying forever.
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

void Pipe::closeWriteEnd()
{
    writeFd_.reset();
}

void Pipe::closeReadEnd()
{
    readFd_.reset();
}
