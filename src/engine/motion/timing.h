// Timing arithmetic shared by the scan motor curve and the ramp length, read
// from the register shadow.
#pragma once
#include <cstdint>

#include "device/bits.h"

namespace xtr::engine {

// Pixel-clock divisor (ASIC clocks per pixel) from register 0x06 bits 7..5.
inline int32_t PixelClockDivisor(uint8_t reg06) {
    switch (device::GetBits(reg06, 7, 5)) {
    case 6: return 18;
    case 7: return 16;
    default: return 12;
    }
}

// The line time in pixel periods: the line period of 0x38-0x39 times the
// line multiplier of 0x1E bits 3..0 (plus 1), times 3 when 0x01 bit 7 is set
// with 0x04 bits 3..2 clear.
inline int64_t LineTime(const uint8_t* shadow, uint16_t linePeriod) {
    const int64_t k =
        (device::GetBits(shadow[0x01], 7, 7) == 1 && device::GetBits(shadow[0x04], 3, 2) == 0) ? 3
                                                                                              : 1;
    return static_cast<int64_t>(linePeriod) * (device::GetBits(shadow[0x1E], 3, 0) + 1) * k;
}

}  // namespace xtr::engine
