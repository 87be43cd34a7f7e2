#include "sim/afe.h"

namespace xtr::sim {

void Afe::Write(uint8_t reg, uint16_t value, uint64_t nowUs) {
    regs_[reg & 0x3F] = static_cast<uint16_t>(value & 0x1FF);
    busyUntilUs_ = nowUs + kAfeBusyUs;
}

double Afe::Offset(int c) const {
    // The DAC adds its offset at the output of the PGA: -200 counts per
    // code whatever the gain, code 97 adding nothing. So the calibration
    // loop's first slope (-200) holds at any gain, and the fixed codes of
    // the driver's reference scans keep black low but above 0: 96 at gain
    // 250 (the start-position search) leaves the start strip and its mark
    // apart, 64 at gain 250 (the lamp detection) puts black near 40 of 255.
    const double code = static_cast<double>(regs_[0x20 + c] & 0xFF);
    return 200.0 * (97.0 - code);
}

}  // namespace xtr::sim
