#include "sim/afe.h"

namespace xtr::sim {

void Afe::Write(uint8_t reg, uint16_t value, uint64_t nowUs) {
    regs_[reg & 0x3F] = static_cast<uint16_t>(value & 0x1FF);
    busyUntilUs_ = nowUs + kAfeBusyUs;
}

double Afe::Offset(int c) const {
    // The DAC subtracts from the signal before the output stage: a higher
    // code lowers the black level, -200 counts per code, with code 128
    // giving an output pedestal of 3000 counts over the sensor's own black.
    const double code = static_cast<double>(regs_[0x20 + c] & 0xFF);
    return 3000.0 - 200.0 * (code - 128.0);
}

}  // namespace xtr::sim
