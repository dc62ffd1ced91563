#include "QueuedCall.h"

#include <condition_variable>
#include <memory>

std::mutex& QueuedCall::handOff()
{
    static std::mutex m;
    return m;
}

namespace {
struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
};

// Owned by the queued call: it wakes the waiter when the call is gone, run
// or dropped unrun because its receiver went first.
struct Waker {
    std::shared_ptr<Done> done;
    ~Waker()
    {
        std::lock_guard lock(done->m);
        done->over = true;
        done->cv.notify_all();
    }
};
}  // namespace

void QueuedCall::postAndWait(QObject* receiver, std::function<void()> fn)
{
    // Qt's blocking connection waits on a semaphore the thread sanitizer
    // cannot see; this wait is on a condition variable it can.
    auto done = std::make_shared<Done>();
    auto waker = std::make_shared<Waker>();
    waker->done = done;
    post(receiver, [waker = std::move(waker), fn = std::move(fn)] { fn(); });
    std::unique_lock lock(done->m);
    done->cv.wait(lock, [&] { return done->over; });
}
