// The WM8196 analog front end as the ASIC reaches it: register 0x51 holds
// the AFE register number, 0x3A bit 0 the value's bit 8, and the write of
// 0x3B (bits 7..0) sends the value. The AFE is busy for a short time after
// each write (status bit 1).
//
// Per channel (red, green, blue = 0, 1, 2): offset DAC at 0x20 + c, PGA
// gain at 0x28 + c with the gain law 208 / (283 - code). The offset DAC
// moves the black level by about -200 output counts per code at unity gain,
// more at higher gain (see Offset()).
#pragma once
#include <cstdint>

namespace xtr::sim {

constexpr uint64_t kAfeBusyUs = 300;
// The AFE's own registers: channel c's offset DAC and PGA gain codes.
constexpr uint8_t kAfeOffsetDac = 0x20;
constexpr uint8_t kAfePgaGain = 0x28;

class Afe {
public:
    // The unit's own DAC: each channel's counts per code differ from the
    // nominal by a few percent, drawn from `seed`.
    void SetUnit(uint64_t seed);
    // Writes register `reg` (9-bit value) at `nowUs`.
    void Write(uint8_t reg, uint16_t value, uint64_t nowUs);
    bool Busy(uint64_t nowUs) const { return nowUs < busyUntilUs_; }
    uint16_t Register(uint8_t reg) const { return regs_[reg & 0x3F]; }

    // The PGA gain of channel c.
    double Gain(int c) const { return 208.0 / (283.0 - static_cast<double>(regs_[kAfePgaGain + c] & 0xFF)); }
    // The offset of channel c in 16-bit output counts, added after the gain.
    double Offset(int c) const;
    // Output counts the black level moves per offset code at the channel's
    // present gain (positive: a higher code lowers the black level).
    double CountsPerCode(int c) const;

private:
    uint16_t regs_[64] = {};
    double dacScale_[3] = {1, 1, 1};
    uint64_t busyUntilUs_ = 0;
};

}  // namespace xtr::sim
