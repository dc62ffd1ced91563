/*
 * request() queues rows and starts pool tasks, one per queued row up to the pool's thread count;
 * each runs work(), which takes rows from the queue's front, marks them in flight and makes the
 * thumbnail outside the lock. Results return through a posted call to deliver(), which drops any
 * stamped with an older generation; cancel(), setPaths() and setThumbnailSize() raise it. finished
 * follows when nothing is queued or in flight.
 */
#include "ThumbnailLoader.h"

#include "platform/QueuedCall.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QMutexLocker>

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent)
{
    ThumbnailCache::prepare();
    // At least one thread: with a maximum of zero, request() would start no worker and queued rows
    // would never be made.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Decoding must not take the CPU from the user interface.
    pool_.setThreadPriority(QThread::LowPriority);
}

ThumbnailLoader::~ThumbnailLoader()
{
    // Emptying the queue lets each worker return after its current row; waitForDone() then blocks
    // until all have, so none outlives the loader.
    cancel();
    pool_.waitForDone();
}

void ThumbnailLoader::setThumbnailSize(ThumbnailCache::Size size)
{
    QMutexLocker lock(&mutex_);
    if (cache_.size() == size)
        return;
    // Workers copy cache_ under the lock, so a row already being made keeps the old size; its
    // result is dropped by the generation check.
    cache_ = ThumbnailCache(size);
    // Thumbnails of the other size are no longer wanted.
    ++generation_;
    queue_.clear();
    inFlight_.clear();
}

ThumbnailCache ThumbnailLoader::cache() const
{
    QMutexLocker lock(&mutex_);
    return cache_;
}

void ThumbnailLoader::cancel()
{
    QMutexLocker lock(&mutex_);
    ++generation_;
    queue_.clear();
    inFlight_.clear();
}

void ThumbnailLoader::setPaths(const QStringList& paths)
{
    QMutexLocker lock(&mutex_);
    ++generation_;
    queue_.clear();
    inFlight_.clear();
    paths_ = paths;
}

int ThumbnailLoader::pendingCount() const
{
    QMutexLocker lock(&mutex_);
    return int(queue_.size()) + int(inFlight_.size());
}

void ThumbnailLoader::request(const QVector<int>& rows)
{
    QMutexLocker lock(&mutex_);
    // Rows already in flight are not queued again, so one row is not made twice at once.
    queue_.clear();
    for (const int row : rows)
        if (row >= 0 && row < paths_.size() && !inFlight_.contains(row))
            queue_.push_back(row);
    if (queue_.empty() && inFlight_.isEmpty()) {
        // Queued, so finished arrives after request() returns, as it does when work completes.
        QMetaObject::invokeMethod(this, &ThumbnailLoader::finished, Qt::QueuedConnection);
        return;
    }
    while (workers_ < pool_.maxThreadCount() && size_t(workers_) < queue_.size()) {
        ++workers_;
        (void)QtConcurrent::run(&pool_, [this] { work(); });  // a hand-off the thread sanitizer knows
    }
}

void ThumbnailLoader::work()
{
    for (;;) {
        int row;
        quint64 generation;
        QString path;
        ThumbnailCache cache;
        {
            QMutexLocker lock(&mutex_);
            if (queue_.empty()) {
                --workers_;
                return;
            }
            row = queue_.front();
            queue_.pop_front();
            inFlight_.insert(row);
            generation = generation_;
            path = paths_[row];
            cache = cache_;
        }
        bool fromCache = false;
        const QImage image = cache.thumbnailFor(path, &fromCache);
        ++(fromCache ? cacheHits_ : decodes_);
        // The loader waits for its pool when destroyed, so it is alive here;
        // a queued call to a deleted receiver is dropped by Qt.
        QueuedCall::post(this, [this, generation, row, image] { deliver(generation, row, image); });
    }
}

void ThumbnailLoader::deliver(quint64 generation, int row, const QImage& image)
{
    bool done;
    {
        QMutexLocker lock(&mutex_);
        if (generation != generation_)
            return;
        inFlight_.remove(row);
        done = queue_.empty() && inFlight_.isEmpty();
    }
    emit thumbnailReady(row, image);
    if (done)
        emit finished();
}
