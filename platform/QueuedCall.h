// A call queued from one thread to the event loop of another.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>
#include <utility>

class QueuedCall {
public:
    // Queues fn to run in receiver's thread; dropped unrun if receiver goes
    // first. Qt orders the hand-off with locks inside its own libraries,
    // which the thread sanitizer cannot see (they are built without it). So
    // the sender also holds a lock of ours until the call is queued, and the
    // call takes that lock before it reads anything: what the sender wrote,
    // the call's own captures included, is then ordered before the call.
    template <class F>
    static void post(QObject* receiver, F fn)
    {
        std::lock_guard lock(handOff());
        QMetaObject::invokeMethod(
            receiver,
            [fn = std::move(fn)]() mutable {
                { std::lock_guard seen(handOff()); }
                fn();
            },
            Qt::QueuedConnection);
    }

    // Runs fn in receiver's thread and returns once it has run; the caller
    // then sees what fn wrote. Not for a receiver in the calling thread.
    static void postAndWait(QObject* receiver, std::function<void()> fn);

private:
    static std::mutex& handOff();
};
