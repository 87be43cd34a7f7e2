// The clock switch: the installed device clock serves every tick and sleep
// until it is removed again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace xtr::platform {
namespace {

class CountingClock final : public Clock {
public:
    uint32_t TickCount() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; ++sleeps; }
    uint32_t now = 1000;
    int sleeps = 0;
};

// Puts the real clock back whatever a test does.
class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { UseClock(nullptr); }
};

TEST_F(ClockTest, InstalledClockServesTicksAndSleepsUntilRemoved) {
    CountingClock virtualClock;
    UseClock(&virtualClock);
    EXPECT_EQ(&CurrentClock(), &virtualClock);
    EXPECT_EQ(TickCount(), 1000u);
    SleepMs(250);
    EXPECT_EQ(TickCount(), 1250u);
    EXPECT_EQ(virtualClock.sleeps, 1);

    UseClock(nullptr);
    EXPECT_EQ(&CurrentClock(), &RealClock());
    SleepMs(1);
    EXPECT_EQ(virtualClock.sleeps, 1) << "a removed clock must not be used";
}

TEST_F(ClockTest, RealClockCountsMillisecondsAndSleeps) {
    const uint32_t before = TickCount();
    SleepMs(30);
    const uint32_t elapsed = TickCount() - before;  // unsigned: wraps like a tick count
    // Lower bound only: the sleep must cover the time asked for and the tick
    // unit must be milliseconds (a seconds or microseconds clock fails here).
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 30000u);
}

TEST_F(ClockTest, SwitchingWhileAnotherThreadTicksIsSafe) {
    CountingClock virtualClock;
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) {
            (void)TickCount();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        UseClock(i % 2 == 0 ? &virtualClock : nullptr);
    }
    stop = true;
    ticker.join();
    UseClock(nullptr);
    EXPECT_EQ(&CurrentClock(), &RealClock());
}

}  // namespace
}  // namespace xtr::platform
