/*
 * Makes a named pipe and keeps it open for writing so a child process can read it like an ordinary
 * file while commands are fed in one write at a time. create() must come first; write() and
 * close() act only on the descriptor it opened.
 */
#include "FifoWriter.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FifoWriter::create(const QString& path, QString* error)
{
    // Any pipe from an earlier create() is closed first. error must not be null on either failure.
    close();
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0) {
        *error = QStringLiteral("could not make a named pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Read and write: opening does not wait for a reader, and we never read.
    fd_.reset(::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_.isValid()) {
        *error = QStringLiteral("could not open a named pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool FifoWriter::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    // A short write resumes at done; EINTR retries the same chunk.
    while (fd_.isValid() && done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A full pipe under O_NONBLOCK, or any other error, lands here.
        if (n <= 0)
            return false;
        done += n;
    }
    // False when no pipe is open, even for empty bytes.
    return fd_.isValid();
}

void FifoWriter::close()
{
    fd_.reset();
}
