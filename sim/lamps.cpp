#include "sim/lamps.h"

#include <cmath>

namespace xtr::sim {
namespace {
constexpr double kHeatSeconds = 15.0;
constexpr double kCoolSeconds = 180.0;
constexpr double kAfterglowUs = 12000.0;
// Past this many time constants the afterglow is taken as gone.
constexpr double kAfterglowEnd = 40.0;
}  // namespace

double Lamp::WarmthAt(uint64_t nowUs) const {
    if (alwaysWarm_) return 1.0;
    const double t = nowUs > sinceUs_ ? static_cast<double>(nowUs - sinceUs_) / 1e6 : 0.0;
    if (on_) return 1.0 - (1.0 - warmth0_) * std::exp(-t / kHeatSeconds);
    return warmth0_ * std::exp(-t / kCoolSeconds);
}

void Lamp::Switch(bool on, uint64_t nowUs, bool alwaysWarm) {
    if (on == on_) return;
    // Switched off: the light dies away from what the lamp gave (itself
    // perhaps still an afterglow's tail when it lit only a moment ago).
    if (!on) offFrom_ = Brightness(nowUs);
    warmth0_ = WarmthAt(nowUs);
    alwaysWarm_ = alwaysWarm;
    on_ = on;
    sinceUs_ = nowUs;
}

double Lamp::Brightness(uint64_t nowUs) const {
    if (!on_) {
        const double t = nowUs > sinceUs_ ? static_cast<double>(nowUs - sinceUs_) : 0.0;
        if (offFrom_ <= 0.0 || t > kAfterglowEnd * kAfterglowUs) return 0.0;
        return offFrom_ * std::exp(-t / kAfterglowUs);
    }
    return 0.5 + 0.5 * WarmthAt(nowUs);
}

}  // namespace xtr::sim
