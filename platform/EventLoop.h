// Waiting on the UI thread without freezing it and without spinning.
#pragma once

class ChildProcess;

class EventLoop {
public:
    // Returns when the child has exited. Meanwhile the thread sleeps in the
    // event loop: input, repaints and timers are served as they arrive.
    static void waitForChild(ChildProcess& child);
};
