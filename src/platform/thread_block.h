// Blocking waits between the library's own threads, told to the clock.
//
// A clock that schedules the threads using it (the virtual scanner's clock
// lets a sleeping thread's time advance only once every other participant
// sleeps too) must know when a thread blocks on a condition variable,
// waiting for another library thread: such a thread is neither working nor
// sleeping, and must not hold time back. Such a clock implements
// BlockingAwareClock besides platform::Clock; the real clock does not.
#pragma once
#include "platform/clock.h"

namespace xtr::platform {

// A clock that models a device running in real time besides its own
// schedule (the virtual scanner) must know when the front end is inside the
// library and when it is away: between two calls the device goes on moving
// for as long as the host takes. Every export tells the clock in use.
class HostCallAwareClock {
public:
    // A call of the front end enters the library.
    virtual void HostCallBegins() = 0;
    // It returns to the front end.
    virtual void HostCallEnds() = 0;

protected:
    ~HostCallAwareClock() = default;
};

class BlockingAwareClock {
public:
    // The calling thread is about to block until another thread acts.
    virtual void BeginBlocked() = 0;
    // The calling thread runs again.
    virtual void EndBlocked() = 0;

protected:
    ~BlockingAwareClock() = default;
};

// Marks the calling thread as blocked on the current clock for the scope's
// life (nothing on a clock that does not schedule threads).
class BlockedOnThread {
public:
    BlockedOnThread() : clock_(dynamic_cast<BlockingAwareClock*>(&CurrentClock())) {
        if (clock_ != nullptr) clock_->BeginBlocked();
    }
    ~BlockedOnThread() {
        if (clock_ != nullptr) clock_->EndBlocked();
    }
    BlockedOnThread(const BlockedOnThread&) = delete;
    BlockedOnThread& operator=(const BlockedOnThread&) = delete;

private:
    BlockingAwareClock* clock_;
};

// Tells the current clock that an export runs for the scope's life. The
// clock is looked up again at the end: an export that opens or closes the
// device changes it.
class HostCall {
public:
    HostCall() { Notify(true); }
    ~HostCall() { Notify(false); }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

private:
    static void Notify(bool begins) {
        if (auto* clock = dynamic_cast<HostCallAwareClock*>(&CurrentClock())) {
            if (begins) clock->HostCallBegins();
            else clock->HostCallEnds();
        }
    }
};

}  // namespace xtr::platform
