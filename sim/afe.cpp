#include "sim/afe.h"

namespace xtr::sim {

void Afe::Write(uint8_t reg, uint16_t value, uint64_t nowUs) {
    regs_[reg & 0x3F] = static_cast<uint16_t>(value & 0x1FF);
    busyUntilUs_ = nowUs + kAfeBusyUs;
}

double Afe::Offset(int c) const {
    // The DAC shifts the signal ahead of the PGA: a higher code lowers the
    // black level by 200 counts (at gain 1) per code; code 97 cancels the
    // pedestal, so with the sensor's own dark signal (about 300 counts) the
    // black sits near 500 counts at code 96 and near 2048 around code 89.
    const double code = static_cast<double>(regs_[0x20 + c] & 0xFF);
    return 200.0 * (97.0 - code);
}

}  // namespace xtr::sim
