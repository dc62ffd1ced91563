#include "KeywordFeeder.h"

#include "platform/ImageMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

KeywordFeeder::KeywordFeeder(QString fifoPath, QString copyPath)
    : fifoPath_(std::move(fifoPath)), copyPath_(std::move(copyPath))
{
}

KeywordFeeder::~KeywordFeeder()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
    QFile::remove(copyPath_);
}

qint64 KeywordFeeder::start(const QString& source, const QStringList& keywords)
{
    if (!ImageMetadata::writeIPTCKeywords(source, copyPath_, keywords) && !QFile::copy(source, copyPath_))
        return -1;
    const qint64 size = QFileInfo(copyPath_).size();
    thread_ = std::thread([this] { feed(); });
    return size;
}

void KeywordFeeder::feed()
{
    const QByteArray fifo = QFile::encodeName(fifoPath_);
    int out;
    do
        out = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);  // waits for curl
    while (out < 0 && errno == EINTR);
    const int in = ::open(QFile::encodeName(copyPath_).constData(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    while (out >= 0 && in >= 0 && !cancelled_.load()) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ssize_t done = 0;
        while (done < n && !cancelled_.load()) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                cancelled_.store(true);  // curl went away
                break;
            }
            done += w;
            fed_.fetch_add(w);
        }
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);  // curl sees the end of the photo
    QFile::remove(copyPath_);
    finished_.store(true);
}

void KeywordFeeder::cancel()
{
    if (cancelled_.exchange(true) || !thread_.joinable())
        return;
    // A feeder still waiting for curl to open the pipe is let through by a
    // reader of our own that comes and goes at once: it then sees it was
    // cancelled, or finds nobody reading.
    // The feeder may not be at its open yet: knock until it has gone.
    const QByteArray fifo = QFile::encodeName(fifoPath_);
    while (!finished_.load()) {
        const int unblock = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (unblock >= 0)
            ::close(unblock);
        ::usleep(1000);
    }
    thread_.join();
}
