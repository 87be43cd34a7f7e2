// Millisecond tick count and sleep, behind one interface.
//
// The library never calls the operating system's clock directly: every tick
// and every sleep goes through CurrentClock(). Normally that is the real
// clock; while a virtual scanner is open it is the device's virtual clock, so
// that motor moves, lamp warm-up and line timing all run in virtual time.
#pragma once
#include <cstdint>

namespace xtr::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary origin; wraps at 2^32 like a tick count.
    virtual uint32_t TickCount() = 0;
    // Sleeps (or, for a virtual clock, advances time) by at least `ms`.
    virtual void Sleep(uint32_t ms) = 0;
};

// The operating system's clock.
Clock& RealClock();

// Makes `clock` the clock of the library; nullptr restores the real clock.
// Called by the device channel when it opens or closes a device whose
// transport brings its own clock. Thread-safe.
void UseClock(Clock* clock);

// The clock in use now.
Clock& CurrentClock();

// Shorthands for CurrentClock().TickCount() and CurrentClock().Sleep(ms).
uint32_t TickCount();
void SleepMs(uint32_t ms);

}  // namespace xtr::platform
