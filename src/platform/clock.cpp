// The library-wide clock switch. Portable: the OS clocks live in
// clock_posix.cpp and clock_win32.cpp.
#include "platform/clock.h"

#include <atomic>

namespace xtr::platform {
namespace {

// The installed device clock, or null for the real clock. An atomic pointer,
// because the image reader thread ticks and sleeps while the caller's thread
// may open or close a device.
std::atomic<Clock*> installedClock{nullptr};

}  // namespace

void UseClock(Clock* clock) {
    installedClock.store(clock, std::memory_order_release);
}

Clock& CurrentClock() {
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : RealClock();
}

uint32_t TickCount() {
    return CurrentClock().TickCount();
}

void SleepMs(uint32_t ms) {
    CurrentClock().Sleep(ms);
}

}  // namespace xtr::platform
