// WorkerThread: exit code 259 while running, the entry's result afterwards;
// the bounded wait and the release that the library's unload uses.
// AtThreadExit and PerThread: thread-end work that sees its own state intact
// (a thread_local object's destructor does not in the MinGW build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace xtr::platform {
namespace {

// Shared by a test and its worker. The flags are atomic because both sides use them while the
// thread runs; result is a plain field and must be set before Start. The gate has to outlive the
// entry, so a test that declares it after the WorkerThread must see the entry return before
// leaving the scope.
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
    // Set before the return, so a true flag does not yet mean that the exit code can be read.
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
    // Once entered is set, the entry is certain to be running and held at the gate, so the exit
    // code below is checked in a known state.
    while (!gate.entered.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(thread.ExitCode(), kThreadStillActive);

    gate.open = true;
    // Polls instead of waiting, to show that the result can be read before the thread is joined.
    // An entry whose own result was 259 would look as if it were still running.
    while (thread.ExitCode() == kThreadStillActive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread.ExitCode(), 7u);
    EXPECT_TRUE(thread.Wait());
    // Wait detaches the finished thread, so Started turns false although the exit code is kept.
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
    // The first entry is still held at its closed gate, so the thread is certainly attached when
    // the second start is tried.
    EXPECT_FALSE(thread.Start(WaitAtGate, &second));
    first.open = true;
    ASSERT_TRUE(thread.Wait());
    EXPECT_FALSE(second.entered.load());

    second.result = 0;  // a failing reader's exit code
    second.open = true;
    ASSERT_TRUE(thread.Start(WaitAtGate, &second));
    ASSERT_TRUE(thread.Wait());
    EXPECT_TRUE(second.finished.load());
    // The first run ended with 1, so this 0 comes from the second run.
    EXPECT_EQ(thread.ExitCode(), 0u);
}

TEST(WorkerThreadTest, RefusesANullEntry) {
    WorkerThread thread;
    EXPECT_FALSE(thread.Start(nullptr, nullptr));
    EXPECT_FALSE(thread.Started());
}

TEST(WorkerThreadTest, DestructorWaitsForTheThread) {
    // Declared outside the block so that it outlives the thread, which still writes to it during
    // the destructor's wait.
    Gate gate;
    gate.open = true;
    {
        WorkerThread thread;
        ASSERT_TRUE(thread.Start(
            [](void* argument) -> uint32_t {
                // Makes it likely that the destructor begins while the entry is still running; a
                // thread that had already ended would not show the wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return WaitAtGate(argument);
            },
            &gate));
    }
    EXPECT_TRUE(gate.finished.load());
}

TEST(WorkerThreadTest, AwaitReturnIsBoundedAndReleaseLetsGoWithoutJoining) {
    WorkerThread thread;
    EXPECT_TRUE(thread.AwaitReturn(0)) << "nothing runs";
    Gate gate;
    gate.result = 5;
    ASSERT_TRUE(thread.Start(WaitAtGate, &gate));
    EXPECT_FALSE(thread.AwaitReturn(20)) << "the entry is still held at the gate";
    EXPECT_TRUE(thread.Started());
    gate.open = true;
    // The large bound is no delay: the call comes back as soon as the entry has returned.
    ASSERT_TRUE(thread.AwaitReturn(60000));
    EXPECT_TRUE(gate.finished.load());
    // Released after AwaitReturn has confirmed the return, so the entry no longer uses the local
    // gate although nothing joins the thread.
    thread.Release();
    EXPECT_FALSE(thread.Started());
    EXPECT_FALSE(thread.Wait()) << "a released thread is not joined";
}

// Counts the destructions of per-thread probes and keeps the value each
// probe held when it went.
std::atomic<int> probesEnded{0};
std::atomic<int> probeSum{0};

// The destructor adds up what the probe still holds, so state that was freed or overwritten before
// the thread's end would alter the sum.
struct Probe {
    int value = 0;
    std::vector<int> payload;  // heap memory, freed at thread end
    ~Probe() {
        probeSum += value + static_cast<int>(payload.size());
        ++probesEnded;
    }
};
// Never defined: the two names serve as template arguments that keep two Probe objects apart in
// one thread.
struct FirstProbe;
struct SecondProbe;

uint32_t UseProbes(void* argument) {
    const int base = *static_cast<int*>(argument);
    Probe& first = PerThread<Probe, FirstProbe>();
    Probe& second = PerThread<Probe, SecondProbe>();
    EXPECT_NE(&first, &second) << "two tags, two objects";
    EXPECT_EQ(&first, &(PerThread<Probe, FirstProbe>())) << "one object per tag and thread";
    first.value = base;
    second.value = 2 * base;
    // Adds 3 to the sum through the vector's size; the second probe's payload stays empty and adds
    // 0.
    first.payload.assign(3, 7);
    return 1;
}

TEST(ThreadExitTest, PerThreadObjectsEndWithTheirThreadWithTheirStateIntact) {
    // A thread started by WorkerThread (CreateThread on Windows) and one
    // started by std::thread, several times over so that memory freed by
    // one thread's end is reused by the next.
    probesEnded = 0;
    probeSum = 0;
    int expected = 0;
    for (int round = 1; round <= 20; ++round) {
        int base = round * 100;
        WorkerThread worker;
        ASSERT_TRUE(worker.Start(UseProbes, &base));
        // The counters are read with no further waiting after the loop, so the probes must be gone
        // once Wait returns, as they must after the join below.
        ASSERT_TRUE(worker.Wait());
        int other = round * 1000;
        std::thread plain([&other] { (void)UseProbes(&other); });
        plain.join();
        // Round 1 adds 100 + 3 + 200 = 303 for the worker and 1000 + 3 + 2000 = 3003 for the plain
        // thread.
        expected += (base + 3 + 2 * base) + (other + 3 + 2 * other);
    }
    // 20 rounds with two threads each and two probes per thread.
    EXPECT_EQ(probesEnded.load(), 80);
    EXPECT_EQ(probeSum.load(), expected) << "a probe's state was not intact at its thread's end";
}

TEST(ThreadExitTest, CallsRunAtThreadEndLatestFirst) {
    std::vector<int> order;
    std::mutex mutex;
    struct Call {
        std::vector<int>* order;
        std::mutex* mutex;
        int id;
    };
    Call calls[3] = {{&order, &mutex, 1}, {&order, &mutex, 2}, {&order, &mutex, 3}};
    std::thread thread([&calls, &mutex, &order] {
        for (Call& call : calls) {
            EXPECT_TRUE(AtThreadExit(
                [](void* p) {
                    auto* c = static_cast<Call*>(p);
                    std::lock_guard<std::mutex> lock(*c->mutex);
                    c->order->push_back(c->id);
                },
                &call));
        }
        // The lock ends with this function body, before the registered calls run, so they can take
        // the same mutex without a deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(order.empty()) << "ran before the thread ended";
    });
    // The join comes back after the thread-end calls have run, so order can then be read without
    // the lock.
    thread.join();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(AtThreadExit(nullptr, nullptr));
}

}  // namespace
}  // namespace xtr::platform
