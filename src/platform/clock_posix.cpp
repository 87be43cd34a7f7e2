// The real clock on POSIX systems: CLOCK_MONOTONIC in milliseconds.
#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace xtr::platform {
namespace {

class MonotonicClock final : public Clock {
public:
    uint32_t TickCount() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Truncation to 32 bits is intended: callers compare tick differences
        // in unsigned arithmetic, like a 32-bit tick counter that wraps.
        const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                            static_cast<uint64_t>(now.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }

    void Sleep(uint32_t ms) override {
        timespec remaining{static_cast<time_t>(ms / 1000u),
                           static_cast<long>(ms % 1000u) * 1000000L};
        // A signal must not shorten a sleep the caller relies on.
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

Clock& RealClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace xtr::platform
