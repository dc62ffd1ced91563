/*
 * Drives StallWatchdog with explicit time points from a zero start, so no test sleeps: each case
 * replays feed, watch and disarm steps and then asks whether it has expired. A feed arms the
 * watchdog and moves its last sign of life; a watch arms it without moving a start already set; a
 * disarm stops it until it is armed again.
 */
#include "platform/StallWatchdog.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct Step {
    enum Kind { Feed, Watch, Disarm } kind;
    std::chrono::milliseconds at;  // from the start
};
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::chrono::milliseconds askedAt;
    bool expired;
};
}  // namespace

// The limit is 10 s. A watchdog says "stalled" only when it watches and
// the last sign of life is more than the limit ago.
TEST(StallWatchdogTest, ExpiresOnlyAfterTheLimitOfSilenceWhileWatching)
{
    // Expiry needs silence strictly over the limit: 10 s after a feed it has not expired, at 10001
    // ms it has. Asking at a time before the last feed never counts as expired.
    const Case cases[] = {
        {"never armed", {}, 1h, false},
        {"fed, silent for the limit exactly", {{Step::Feed, 0s}}, 10s, false},
        {"fed, silent past the limit", {{Step::Feed, 0s}}, 10001ms, true},
        {"fed again before the limit", {{Step::Feed, 0s}, {Step::Feed, 9s}}, 18s, false},
        {"fed again, then silent", {{Step::Feed, 0s}, {Step::Feed, 9s}}, 20s, true},
        {"watch keeps the first start", {{Step::Watch, 0s}, {Step::Watch, 9s}}, 11s, true},
        {"disarmed while silent", {{Step::Feed, 0s}, {Step::Disarm, 5s}}, 1h, false},
        {"watched again after disarm", {{Step::Feed, 0s}, {Step::Disarm, 5s}, {Step::Watch, 30s}}, 35s, false},
        {"clock before the last feed", {{Step::Feed, 10s}}, 0s, false},
    };
    const StallWatchdog::Clock::time_point start{};
    for (const Case& c : cases) {
        StallWatchdog dog(10s);
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::Feed: dog.feed(start + s.at); break;
            case Step::Watch: dog.watch(start + s.at); break;
            case Step::Disarm: dog.disarm(); break;
            }
        }
        EXPECT_EQ(dog.expired(start + c.askedAt), c.expired) << c.name;
    }
}

TEST(StallWatchdogTest, SilenceCountsFromTheLastSignOfLife)
{
    const StallWatchdog::Clock::time_point start{};
    StallWatchdog dog(1s);
    EXPECT_EQ(dog.silence(start + 5s), 0ms);
    dog.feed(start + 2s);
    // Silence is 0 before any sign of life; a feed at 2 s gives 3 s of silence at 5 s. setLimit
    // applies at once: with 4 s it expires at 6001 ms but not at 5 s.
    EXPECT_EQ(dog.silence(start + 5s), 3000ms);
    dog.setLimit(4s);
    EXPECT_FALSE(dog.expired(start + 5s));
    EXPECT_TRUE(dog.expired(start + 6001ms));
}
