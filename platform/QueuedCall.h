// A call queued from one thread to the event loop of another.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LUMORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_TSAN 1
#endif
#endif

#ifdef LUMORA_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

class QueuedCall {
public:
    // Queues fn to run in receiver's thread; dropped unrun if receiver goes
    // first. Qt orders the hand-off with locks inside its own libraries,
    // which are built without the thread sanitizer, so the hand-off is also
    // marked for it: what the sender wrote before posting, fn may read.
    template <class F>
    static void post(QObject* receiver, F fn)
    {
        auto token = std::make_shared<char>(0);
        auto call = [token, fn = std::move(fn)]() mutable {
            acquire(token.get());
            fn();
        };
        release(token.get());
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
    }

    static void release([[maybe_unused]] void* token)
    {
#ifdef LUMORA_TSAN
        __tsan_release(token);
#endif
    }
    static void acquire([[maybe_unused]] void* token)
    {
#ifdef LUMORA_TSAN
        __tsan_acquire(token);
#endif
    }
};
