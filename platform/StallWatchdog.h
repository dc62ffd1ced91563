// Tells a transfer that has shown no sign of life for too long. A plain
// clock, no timer of its own: the engine that owns it feeds it on every
// sign of life and asks it from its own loop (a curl progress callback, a
// QTimer, a read), on one thread at a time.
#pragma once

#include <chrono>

class StallWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    explicit StallWatchdog(std::chrono::milliseconds limit = std::chrono::seconds(60)) : limit_(limit) {}

    void setLimit(std::chrono::milliseconds limit) { limit_ = limit; }
    std::chrono::milliseconds limit() const { return limit_; }

    // A sign of life: the silence starts again from now, and the watchdog
    // watches from here on.
    void feed(Clock::time_point now = Clock::now());
    // Starts watching from now unless it already does: for a silence that
    // only counts from the moment it is seen (a meter that says "stalled").
    void watch(Clock::time_point now = Clock::now());
    // Nothing to watch (idle, or moving by another measure): never expires.
    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }

    // Watching, and silent for longer than the limit.
    bool expired(Clock::time_point now = Clock::now()) const;
    std::chrono::milliseconds silence(Clock::time_point now = Clock::now()) const;

private:
    std::chrono::milliseconds limit_;
    Clock::time_point since_{};
    bool armed_ = false;
};
