/*
 * Runs worker threads that turn each photo whose options apply into a JPEG copy in the given
 * folder, while senders collect results through take() or poll() and free them with release(). A
 * slot moves from Pending to Making to Ready or Failed, and may become Released at any point;
 * slots whose options do not apply start Ready with the photo's own path and no worker ever picks
 * them. One mutex guards slots_, held_ and wanted_, and changed_ is notified after each change so
 * that workers and waiting senders check again.
 */
#include "PhotoCopyPipeline.h"

#include "PhotoCopyMaker.h"

#include <QFile>
#include <QObject>

// capacity_ is the most copies held at once: the defaults give 1 consumer plus 2 ahead, so 3; a
// negative ahead counts as 0, and consumers or workers below 1 count as 1.
PhotoCopyPipeline::PhotoCopyPipeline(QList<Item> items, QString folder, int consumers, int ahead, int workers)
    : items_(std::move(items)), folder_(std::move(folder)), capacity_(std::max(1, consumers) + std::max(0, ahead)),
      workerCount_(std::max(1, workers)), slots_(size_t(items_.size()))
{
    for (int i = 0; i < items_.size(); ++i) {
        Slot& s = slots_[size_t(i)];
        s.copied = items_[i].options.applies();
        if (!s.copied) {
            s.state = State::Ready;
            s.file = items_[i].path;
        }
    }
}

PhotoCopyPipeline::~PhotoCopyPipeline()
{
    stop();
    for (std::thread& t : workers_)
        if (t.joinable())
            t.join();
    // Only made copies are deleted; photos sent as they are also sit in Ready with their own path,
    // and copied keeps those from being removed.
    for (const Slot& s : slots_)
        if (s.copied && s.state == State::Ready)
            QFile::remove(s.file);
}

void PhotoCopyPipeline::start()
{
    bool any = false;
    for (const Slot& s : slots_)
        any = any || s.copied;
    // No thread starts when nothing needs a copy, and a second call does nothing once workers
    // exist.
    if (!any || !workers_.empty())
        return;
    // More workers than photos would only idle, so 2 workers with 1 photo start 1 thread.
    const int count = std::min<int>(workerCount_, int(items_.size()));
    for (int i = 0; i < count; ++i)
        workers_.emplace_back([this] { work(); });
}

void PhotoCopyPipeline::stop()
{
    {
        // stop_ is set under the lock so a waiter cannot check its predicate and then miss this
        // notify; make() also watches it to cut the current copy short.
        std::lock_guard lock(mutex_);
        stop_.store(true);
    }
    changed_.notify_all();
}

int PhotoCopyPipeline::nextToMake() const
{
    // A photo a sender waits on is made first even when held_ has reached capacity_, so take()
    // cannot wait forever behind a full window.
    if (wanted_ >= 0 && slots_[size_t(wanted_)].state == State::Pending)
        return wanted_;
    if (held_ >= capacity_)
        return -1;
    // Otherwise the lowest-index pending photo goes next, keeping copies in upload order.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].state == State::Pending)
            return int(i);
    return -1;
}

void PhotoCopyPipeline::work()
{
    for (;;) {
        int index = -1;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this, &index] {
                index = nextToMake();
                return stop_.load() || index >= 0;
            });
            if (stop_.load())
                return;
            // held_ rises before the lock is dropped, so other workers count this copy against the
            // window at once.
            slots_[size_t(index)].state = State::Making;
            ++held_;
        }
        const Item& item = items_.at(index);  // const: the list is read by several threads
        // Each index has its own name, e.g. index 4 writes copy-4.jpg, so two workers never share
        // a file.
        const QString file = folder_ + QString("/copy-%1.jpg").arg(index);
        QString error;
        const bool made = PhotoCopyMaker::make(item.path, file, item.options, item.keywords, &error, &stop_);
        {
            std::lock_guard lock(mutex_);
            Slot& s = slots_[size_t(index)];
            const bool released = s.state == State::Released;
            // A failed copy gives its place in held_ back too, since only Ready copies keep it.
            if (!made || released) {
                QFile::remove(file);
                --held_;
            }
            if (!released) {
                s.state = made ? State::Ready : State::Failed;
                s.file = made ? file : QString();
                s.error = stop_.load() ? QObject::tr("stopped") : error;
            }
        }
        changed_.notify_all();
        // The callback runs without the lock, so it may call poll() or take().
        if (ready_)
            ready_(index);
    }
}

QString PhotoCopyPipeline::take(int index, QString* error, const std::function<void()>& waiting)
{
    std::unique_lock lock(mutex_);
    if (index < 0 || size_t(index) >= slots_.size())
        return QString();
    Slot& s = slots_[size_t(index)];
    const auto settled = [&] { return s.state == State::Ready || s.state == State::Failed || s.state == State::Released; };
    if (!settled() && !stop_.load()) {
        // Only a pending photo is marked wanted; one already Making is simply waited on.
        if (s.state == State::Pending)
            wanted_ = index;
        changed_.notify_all();
        if (waiting) {
            // The lock is dropped around waiting() so workers can carry on while it runs.
            lock.unlock();
            waiting();
            lock.lock();
        }
        changed_.wait(lock, [&] { return settled() || stop_.load(); });
        // Cleared only if no other sender has claimed wanted_ since.
        if (wanted_ == index)
            wanted_ = -1;
    }
    if (s.state == State::Ready)
        return s.file;
    // Any state but Failed here means stopped or released.
    if (error)
        *error = s.state == State::Failed ? s.error : QObject::tr("stopped");
    return QString();
}

bool PhotoCopyPipeline::poll(int index, QString* file, QString* error)
{
    std::lock_guard lock(mutex_);
    if (index < 0 || size_t(index) >= slots_.size())
        return false;
    const Slot& s = slots_[size_t(index)];
    if (s.state == State::Ready) {
        *file = s.file;
        return true;
    }
    if (s.state == State::Failed) {
        file->clear();
        *error = s.error;
        return true;
    }
    if (s.state == State::Pending) {
        // Whatever the window says, the photo the engine is at comes next.
        wanted_ = index;
        changed_.notify_all();
    }
    return false;
}

void PhotoCopyPipeline::release(int index)
{
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || size_t(index) >= slots_.size())
            return;
        Slot& s = slots_[size_t(index)];
        // Photos sent as they are never count in held_, so releasing them does nothing; a second
        // release is ignored.
        if (!s.copied || s.state == State::Released)
            return;
        if (s.state == State::Ready) {
            QFile::remove(s.file);
            --held_;
        }
        // One being made is removed by its worker once done.
        s.state = State::Released;
        s.file.clear();
        if (wanted_ == index)
            wanted_ = -1;
    }
    changed_.notify_all();
}

int PhotoCopyPipeline::copiesHeld() const
{
    std::lock_guard lock(mutex_);
    return held_;
}
