// Film exposure per colour: the line period stretched by the film gains, or,
// for unequal gains, a longer line with a per-colour exposure start delay.
#include <cmath>
#include <cstdint>

#include "calibration/calibration.h"
#include "device/bits.h"

namespace xtr::calibration {

namespace reg = device::reg;

namespace {

constexpr uint32_t kTimeFactorMax = 7;  // register 0x1C bits 2..0

// Halves `value` until it fits 16 bits; the halvings go to `count`.
uint64_t FitSixteenBits(uint64_t value, uint32_t& count) {
    count = 0;
    while (value > 0xFFFF) {
        value /= 2;
        ++count;
    }
    return value;
}

}  // namespace

bool Calibration::ApplyFilmGains(const float gains[3]) {
    if (gains == nullptr) return false;
    device::UsbChannel& channel = s_.Channel();
    // A gain of 0, a negative or a non-number would give a line period of 0
    // or a wrapped one; such a request changes nothing.
    for (int c = 0; c < 3; ++c) {
        if (!(gains[c] > 0.0f) || !std::isfinite(gains[c])) return false;
    }
    uint16_t period16 = 0;
    if (!channel.ReadRegister16(reg::kLinePeriod, period16)) return false;
    const float period =
        static_cast<float>(uint64_t{period16} << channel.ShadowField(reg::kTimeFactor));

    uint32_t halvings = 0;
    if (gains[0] == gains[1] && gains[1] == gains[2]) {
        const float f = std::trunc(period * gains[0]);
        if (!(f < 4.0e9f)) return false;
        const uint64_t line = FitSixteenBits(static_cast<uint64_t>(f), halvings);
        if (halvings > kTimeFactorMax) return false;
        if (!channel.SetRegisterBits(reg::kTimeFactor, halvings) || !channel.WriteRegister16(reg::kLinePeriod, static_cast<uint32_t>(line)) ||
            !channel.SetRegisterBits(reg::kPerColourExposure, 0)) {
            return false;
        }
    } else {
        float e[3];
        float longest = 0.0f;
        for (int c = 0; c < 3; ++c) {
            e[c] = std::trunc(period * gains[c]);
            if (!(e[c] < 2.0e9f)) return false;
            longest = std::fmax(longest, e[c]);
        }
        const uint64_t total = static_cast<uint64_t>(longest) + static_cast<uint64_t>(period);
        const uint64_t line = FitSixteenBits(total, halvings);
        if (halvings > kTimeFactorMax) return false;
        const float divisor = static_cast<float>(uint64_t{1} << halvings);
        if (!channel.SetRegisterBits(reg::kTimeFactor, halvings)) return false;
        for (int c = 0; c < 3; ++c) {
            const float delay = std::trunc((static_cast<float>(total) - e[c]) / divisor);
            const auto value = static_cast<uint32_t>(std::fmin(std::fmax(delay, 0.0f), 65535.0f));
            if (!channel.WriteRegister16(static_cast<uint8_t>(reg::kExposureDelayRed + 2 * c), value)) return false;
        }
        uint8_t lamp = 0;
        if (!channel.WriteRegister16(reg::kLinePeriod, static_cast<uint32_t>(line)) || !channel.ReadRegister(reg::kLampControl, lamp)) {
            return false;
        }
        channel.registerShadow[reg::kLampControl] = lamp;
        if (!channel.SetRegisterBits(reg::kPerColourExposure, 1)) return false;
    }
    s_.SnapshotTimeFactor();
    return true;
}

}  // namespace xtr::calibration
