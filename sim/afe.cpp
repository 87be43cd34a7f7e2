#include "sim/afe.h"

#include "sim/sensor.h"

namespace xtr::sim {
namespace {
// Counts per code at unity gain, and how much of the DAC's step the PGA
// amplifies: the DAC's output is summed partly ahead of the PGA, so its
// step grows with the gain (about 200 counts per code at gain 1, 360 at the
// highest codes the driver uses).
constexpr double kCountsPerCode = 200.0;
constexpr double kAmplifiedShare = 0.15;
// Spread of the unit's DAC step between channels and units.
constexpr double kDacSpread = 0.04;
}  // namespace

void Afe::SetUnit(uint64_t seed) {
    NoiseSource rng(seed ^ 0xAFE0DACull);
    for (double& s : dacScale_) {
        const double u = static_cast<double>(rng.Next() >> 11) * (1.0 / 9007199254740992.0);
        s = 1.0 + kDacSpread * (2.0 * u - 1.0);
    }
}

void Afe::Write(uint8_t reg, uint16_t value, uint64_t nowUs) {
    regs_[reg & 0x3F] = static_cast<uint16_t>(value & 0x1FF);
    busyUntilUs_ = nowUs + kAfeBusyUs;
}

double Afe::CountsPerCode(int c) const {
    return kCountsPerCode * dacScale_[c] * ((1.0 - kAmplifiedShare) + kAmplifiedShare * Gain(c));
}

double Afe::Offset(int c) const {
    // Code 97 adds nothing; each code below raises the black level by the
    // step of the present gain. So a calibration loop's first slope (-200)
    // is close at unity gain but a few tens of percent off at the gains a
    // white pass reaches, and the black level moves when the gain changes.
    // The fixed codes of the driver's reference scans keep black low but
    // above 0: 96 at gain 250 (the start-position search) leaves the start
    // strip and its mark apart, 64 at gain 250 (the lamp detection) puts
    // black near 55 of 255.
    const double code = static_cast<double>(regs_[kAfeOffsetDac + c] & 0xFF);
    return CountsPerCode(c) * (97.0 - code);
}

}  // namespace xtr::sim
