#include "sim/virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/thread.h"

namespace xtr::sim {
namespace {

// A participant that has neither slept nor touched the device for this long
// in real time is treated as gone (a thread blocked in something unrelated,
// for example a test thread joining others); the sleepers then go on
// without it. Long enough that a descheduled thread on a loaded machine is
// not mistaken for an idle one.
constexpr int64_t kIdleRealMs = 500;
// A thread that sleeps again without having touched the device in between
// is polling for something another thread will do; that thread may have
// just been created and not yet have used the clock. Before time jumps for
// a poller that is the clock's only user, it waits this long in real time
// for a newcomer (a reader thread being started polls nothing else).
constexpr int64_t kNewcomerGraceMs = 3;

// Each thread remembers the clocks it joined, so that its end removes it
// from their schedules (a finished reader thread must not hold time back).
// Ended through platform::PerThread, not as a thread_local object: see
// platform::AtThreadExit.
struct ThreadMembership {
    std::thread::id id = std::this_thread::get_id();
    std::vector<VirtualClock*> clocks;
    ~ThreadMembership() {
        for (VirtualClock* clock : clocks) clock->Leave(id);
    }
};
struct MembershipTag;
std::vector<VirtualClock*>& MyClocks() {
    return platform::PerThread<ThreadMembership, MembershipTag>().clocks;
}

}  // namespace

VirtualClock::~VirtualClock() {
    auto& clocks = MyClocks();
    clocks.erase(std::remove(clocks.begin(), clocks.end(), this), clocks.end());
}

int64_t VirtualClock::RealMs() {
#if defined(CLOCK_MONOTONIC_COARSE)
    // Read on every transfer and every tick query; the coarse clock (a few
    // milliseconds' resolution, ample against kIdleRealMs) costs a fraction
    // of the precise one.
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t VirtualClock::RealUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void VirtualClock::HostCallBegins() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hostCalls_ == 0 && hostAwaySinceUs_ >= 0) {
        const int64_t away = RealUs() - hostAwaySinceUs_;
        if (away > 0) {
            Advance(static_cast<uint64_t>(away));
            changed_.notify_all();
        }
        hostAwaySinceUs_ = -1;
    }
    ++hostCalls_;
}

void VirtualClock::HostCallEnds() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hostCalls_ > 0) --hostCalls_;
    if (hostCalls_ == 0) hostAwaySinceUs_ = RealUs();
}

VirtualClock::Participant& VirtualClock::Join(std::thread::id id) {
    for (Participant& p : participants_)
        if (p.id == id) return p;
    // Virtual clocks belong to machines that live for the whole process, so
    // the membership may keep a plain pointer.
    std::vector<VirtualClock*>& clocks = MyClocks();
    if (std::find(clocks.begin(), clocks.end(), this) == clocks.end()) clocks.push_back(this);
    participants_.push_back({id, false, false, 0, RealMs(), 0});
    ++joins_;
    changed_.notify_all();
    return participants_.back();
}

void VirtualClock::Leave(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    participants_.erase(std::remove_if(participants_.begin(), participants_.end(),
                                       [id](const Participant& p) { return p.id == id; }),
                        participants_.end());
    changed_.notify_all();
}

void VirtualClock::BeginBlocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    Join(std::this_thread::get_id()).blocked = true;
    changed_.notify_all();
}

void VirtualClock::EndBlocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    Participant& me = Join(std::this_thread::get_id());
    me.blocked = false;
    me.lastRealMs = RealMs();
}

void VirtualClock::Touch() {
    std::lock_guard<std::mutex> lock(mutex_);
    Join(std::this_thread::get_id()).lastRealMs = RealMs();
}

uint64_t VirtualClock::NowUs() { return nowUs_.load(std::memory_order_acquire); }

uint32_t VirtualClock::TickCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    Join(std::this_thread::get_id()).lastRealMs = RealMs();
    return static_cast<uint32_t>(nowUs_.load(std::memory_order_relaxed) / 1000);
}

void VirtualClock::Spend(uint64_t us) {
    std::lock_guard<std::mutex> lock(mutex_);
    Participant& me = Join(std::this_thread::get_id());
    me.lastRealMs = RealMs();
    me.pureSleeps = 0;
    Advance(us);
    changed_.notify_all();
}

void VirtualClock::Sleep(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    const uint64_t target = Now() + static_cast<uint64_t>(ms) * 1000;
    bool polling = false;
    {
        Participant& me = Join(self);
        me.sleeping = true;
        me.wakeUs = target;
        polling = me.pureSleeps > 0;
    }
    changed_.notify_all();
    bool graceUsed = false;
    while (Now() < target) {
        // Time may jump when nobody else is awake: to the earliest wake-up.
        const int64_t real = RealMs();
        bool othersAwake = false;
        bool dueSleepers = false;
        int64_t idleAt = INT64_MAX;  // real time at which an awake thread turns idle
        uint64_t earliest = target;
        for (const Participant& p : participants_) {
            if (p.id == self || p.blocked) continue;
            // A sleeper whose time has come is about to run again.
            if (p.sleeping && p.wakeUs > Now()) {
                earliest = std::min(earliest, p.wakeUs);
            } else if (p.sleeping) {
                othersAwake = true;
                dueSleepers = true;
            } else if (real - p.lastRealMs < kIdleRealMs) {
                othersAwake = true;
                idleAt = std::min(idleAt, p.lastRealMs + kIdleRealMs);
            }
        }
        if (!othersAwake && polling && !graceUsed && participants_.size() == 1) {
            graceUsed = true;
            const uint64_t joinsBefore = joins_;
            changed_.wait_for(lock, std::chrono::milliseconds(kNewcomerGraceMs),
                              [&] { return joins_ != joinsBefore || Now() >= target; });
            continue;
        }
        if (!othersAwake) {
            if (earliest > Now()) nowUs_.store(earliest, std::memory_order_release);
            changed_.notify_all();
            continue;
        }
        // Every change of the schedule (a sleep begins or ends, time moves,
        // a thread blocks, joins or leaves) signals changed_; without one,
        // the next change is an awake thread turning idle. A due sleeper
        // signals when it leaves its sleep.
        const int64_t waitMs = dueSleepers ? kIdleRealMs : std::max<int64_t>(1, idleAt - real);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
    Participant& me = Join(self);
    me.sleeping = false;
    me.lastRealMs = RealMs();
    ++me.pureSleeps;
    changed_.notify_all();
}

}  // namespace xtr::sim
