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

}  // namespace xtr::platform
