// Timing arithmetic shared by the scan motor curve and the ramp length, read
// from the register shadow.
#pragma once
#include <cstdint>

#include "device/bits.h"
#include "device/register_map.h"

namespace xtr::engine {

// Pixel-clock divisor (ASIC clocks per pixel) from register 0x06 bits 7..5.
inline int32_t PixelClockDivisor(uint8_t reg06) {
    switch (device::FieldValue(reg06, device::reg::kPixelClock)) {
    case 6: return 18;
    case 7: return 16;
    default: return 12;
    }
}

// The line time in pixel periods: the line period of 0x38-0x39 times the
// line multiplier of 0x1E bits 3..0 (plus 1), times 3 when 0x01 bit 7 is set
// with 0x04 bits 3..2 clear.
inline int64_t LineTime(const uint8_t* shadow, uint16_t linePeriod) {
    using namespace device::reg;
    const bool lineSequential = device::FieldValue(shadow[kLineSequential.reg], kLineSequential) == 1 &&
                                device::FieldValue(shadow[kColourFormat.reg], kColourFormat) == 0;
    const int64_t k = lineSequential ? 3 : 1;
    return static_cast<int64_t>(linePeriod) * (device::FieldValue(shadow[kLineSelect.reg], kLineSelect) + 1) * k;
}

}  // namespace xtr::engine
