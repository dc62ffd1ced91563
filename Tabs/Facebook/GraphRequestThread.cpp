/*
 * Runs queued Graph jobs one at a time on a worker thread that the first enqueue starts, and posts
 * each job's completion to the owner's thread. A shared generation counter, raised by dropAll and
 * the destructor, marks jobs and completions from before the raise as stale. The completion checks
 * it again when it runs, so a drop that comes after the reply still silences it.
 */
#include "GraphRequestThread.h"

#include "platform/QueuedCall.h"

GraphRequestThread::GraphRequestThread(QObject* owner) : owner_(owner) {}

GraphRequestThread::~GraphRequestThread()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        cancel_ = true;
        ++*generation_;
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void GraphRequestThread::dropAll()
{
    std::lock_guard lock(mutex_);
    ++*generation_;
    queue_.clear();
    cancel_ = true;
}

void GraphRequestThread::enqueue(Job job)
{
    {
        std::lock_guard lock(mutex_);
        if (closing_)
            return;
        queue_.push_back(Queued{std::move(job), generation_->load()});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void GraphRequestThread::run()
{
    GraphClient client(&cancel_);
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (closing_)
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
            // Cleared before each job, so a cancel meant for an earlier job does not cut this one
            // short.
            cancel_ = false;
            if (next.generation != generation_->load())
                continue;
        }
        std::function<void()> completion = next.job(client);
        QueuedCall::post(owner_, [generation = generation_, mine = next.generation, completion = std::move(completion)] {
            if (generation->load() == mine)
                completion();
        });
    }
}
