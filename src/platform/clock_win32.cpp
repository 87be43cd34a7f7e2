// The real clock on Windows: the system tick count and Sleep.
#include <windows.h>

#include "platform/clock.h"

namespace xtr::platform {
namespace {

class TickClock final : public Clock {
public:
    uint32_t TickCount() override { return static_cast<uint32_t>(GetTickCount()); }
    void Sleep(uint32_t ms) override { ::Sleep(static_cast<DWORD>(ms)); }
};

}  // namespace

Clock& RealClock() {
    static TickClock clock;
    return clock;
}

}  // namespace xtr::platform
