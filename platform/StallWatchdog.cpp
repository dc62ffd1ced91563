/*
 * Keeps when the silence began and whether the watchdog is armed; expiry and silence both count
 * from that point, and an unarmed watchdog reports neither.
 */
#include "StallWatchdog.h"

void StallWatchdog::feed(Clock::time_point now)
{
    since_ = now;
    armed_ = true;
}

void StallWatchdog::watch(Clock::time_point now)
{
    if (!armed_)
        feed(now);
}

bool StallWatchdog::expired(Clock::time_point now) const
{
    return armed_ && now - since_ > limit_;
}

std::chrono::milliseconds StallWatchdog::silence(Clock::time_point now) const
{
    // A clock reading earlier than the start counts as no silence rather than a negative one.
    if (!armed_ || now < since_)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
}
