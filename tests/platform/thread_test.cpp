// WorkerThread: exit code 259 while running, the entry's result afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread.h"

namespace xtr::platform {
namespace {

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    uint32_t result = 0;
};

uint32_t WaitAtGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    gate->entered = true;
    while (!gate->open.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate->finished = true;
    return gate->result;
}

TEST(WorkerThreadTest, ReportsStillActiveUntilTheEntryReturns) {
    WorkerThread thread;
    EXPECT_EQ(thread.ExitCode(), 0u) << "nothing started yet";
    EXPECT_FALSE(thread.Started());

    Gate gate;
    gate.result = 7;
    ASSERT_TRUE(thread.Start(WaitAtGate, &gate));
    EXPECT_TRUE(thread.Started());
    while (!gate.entered.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(thread.ExitCode(), kThreadStillActive);

    gate.open = true;
    while (thread.ExitCode() == kThreadStillActive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread.ExitCode(), 7u);
    EXPECT_TRUE(thread.Wait());
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(thread.ExitCode(), 7u) << "the result stays readable after the wait";
    EXPECT_FALSE(thread.Wait()) << "nothing left to join";
}

TEST(WorkerThreadTest, RefusesASecondStartWhileAttachedAndRestartsAfterWait) {
    WorkerThread thread;
    Gate first;
    first.result = 1;
    ASSERT_TRUE(thread.Start(WaitAtGate, &first));
    Gate second;
    EXPECT_FALSE(thread.Start(WaitAtGate, &second));
    first.open = true;
    ASSERT_TRUE(thread.Wait());
    EXPECT_FALSE(second.entered.load());

    second.result = 0;  // a failing reader's exit code
    second.open = true;
    ASSERT_TRUE(thread.Start(WaitAtGate, &second));
    ASSERT_TRUE(thread.Wait());
    EXPECT_TRUE(second.finished.load());
    EXPECT_EQ(thread.ExitCode(), 0u);
}

TEST(WorkerThreadTest, RefusesANullEntry) {
    WorkerThread thread;
    EXPECT_FALSE(thread.Start(nullptr, nullptr));
    EXPECT_FALSE(thread.Started());
}

TEST(WorkerThreadTest, DestructorWaitsForTheThread) {
    Gate gate;
    gate.open = true;
    {
        WorkerThread thread;
        ASSERT_TRUE(thread.Start(
            [](void* argument) -> uint32_t {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return WaitAtGate(argument);
            },
            &gate));
    }
    EXPECT_TRUE(gate.finished.load());
}

}  // namespace
}  // namespace xtr::platform
