// The virtual scanner's clock: virtual time in microseconds.
//
// Time moves only when the library sleeps or a transfer costs modelled USB
// time; motor, lamp and line timing all read it. Threads that use the clock
// take part in a small discrete-event schedule: a sleeping thread's time
// only advances once every other participating thread is asleep as well (or
// has been silent for a long real-time interval, or has ended), and then to
// the earliest wake-up. So a thread that waits for another thread's work
// cannot burn through its time-out while that thread is merely descheduled
// on a loaded machine, and two sleeping threads never deadlock. A thread
// blocked on another library thread (BeginBlocked .. EndBlocked, a
// condition variable wait) holds no time back. A sleeper waits on a
// condition variable that every change of the schedule signals; it only
// wakes by itself when an awake participant would turn idle.
//
// Between the front end's calls the device does not stand still: a real
// scanner's carriage keeps returning and its buttons keep being pressed
// while the host does other things. The library tells the clock when an
// export begins and ends (platform::HostCall); when a call begins after a
// time with no call in progress, virtual time first moves on by the real
// time that passed. Back-to-back calls add microseconds; a front end that
// waits between calls sees the device move as it waits.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread_block.h"

namespace xtr::sim {

class VirtualClock : public platform::Clock,
                     public platform::BlockingAwareClock,
                     public platform::HostCallAwareClock {
public:
    VirtualClock() = default;
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;

    // Virtual time in microseconds since the machine was powered up.
    uint64_t NowUs();
    // Spends `us` of virtual time on the calling thread's behalf (a transfer).
    void Spend(uint64_t us);
    // Marks the calling thread as active (it will act again soon).
    void Touch();
    // Removes the calling thread from the schedule (thread end).
    void Leave(std::thread::id id);
    // The calling thread blocks until another thread acts / runs again.
    void BeginBlocked() override;
    void EndBlocked() override;
    // An export begins / ends (any thread). Unbalanced ends (an export that
    // opened the device) are taken as the only call in progress.
    void HostCallBegins() override;
    void HostCallEnds() override;

private:
    struct Participant {
        std::thread::id id;
        bool sleeping = false;
        bool blocked = false;  // waits for another thread, not for time
        uint64_t wakeUs = 0;
        int64_t lastRealMs = 0;
        uint32_t pureSleeps = 0;  // sleeps since this thread's last transfer
    };
    Participant& Join(std::thread::id id);  // under mutex_
    // Under mutex_: the time, and moving it on.
    uint64_t Now() const { return nowUs_.load(std::memory_order_relaxed); }
    void Advance(uint64_t us) { nowUs_.store(Now() + us, std::memory_order_release); }
    static int64_t RealMs();
    static int64_t RealUs();

    std::mutex mutex_;
    std::condition_variable changed_;
    // Changed only under mutex_; read without it by NowUs (the machine reads
    // the time on every transfer).
    std::atomic<uint64_t> nowUs_{0};
    std::vector<Participant> participants_;
    uint64_t joins_ = 0;  // participants that ever joined
    int hostCalls_ = 0;            // exports in progress
    int64_t hostAwaySinceUs_ = -1; // real time the last call ended; -1: none yet
};

}  // namespace xtr::sim
