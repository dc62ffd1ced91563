// Hand-off of work to the main (user-interface) thread.
#pragma once

#include <functional>

class MainThread {
public:
    static bool isMainThread();
    // Runs fn on the main thread. With wait, returns after fn has run (at
    // once when already on the main thread); without, queues it.
    static void perform(std::function<void()> fn, bool waitUntilDone);
};
