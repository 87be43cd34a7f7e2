// The real clock on Windows: milliseconds from the performance counter, and
// Sleep. GetTickCount moves in steps of the system timer (about 16 ms), so a
// wait measured with it can end up to a step early; the performance counter
// counts in well under a millisecond. The count wraps at 2^32 like a tick
// count.
#include <windows.h>

#include "platform/clock.h"

namespace xtr::platform {
namespace {

class PerformanceClock final : public Clock {
public:
    PerformanceClock() {
        LARGE_INTEGER frequency{};
        // Never fails on Windows XP and later; the tick count stands in if it does.
        if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
            frequency_ = static_cast<uint64_t>(frequency.QuadPart);
        }
    }

    uint32_t TickCount() override {
        LARGE_INTEGER counter{};
        if (frequency_ == 0 || !QueryPerformanceCounter(&counter)) {
            return static_cast<uint32_t>(GetTickCount());
        }
        const auto ticks = static_cast<uint64_t>(counter.QuadPart);
        // Whole seconds and the rest apart, so that the product cannot overflow.
        const uint64_t ms = ticks / frequency_ * 1000 + ticks % frequency_ * 1000 / frequency_;
        return static_cast<uint32_t>(ms);
    }

    void Sleep(uint32_t ms) override { ::Sleep(static_cast<DWORD>(ms)); }

private:
    uint64_t frequency_ = 0;
};

}  // namespace

Clock& RealClock() {
    static PerformanceClock clock;
    return clock;
}

}  // namespace xtr::platform
