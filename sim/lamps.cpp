#include "sim/lamps.h"

#include <algorithm>
#include <cmath>

namespace xtr::sim {
namespace {
constexpr double kHeatSeconds = 15.0;
constexpr double kCoolSeconds = 180.0;
constexpr double kAfterglowUs = 12000.0;
// Past this many time constants the afterglow is taken as gone.
constexpr double kAfterglowEnd = 40.0;
}  // namespace

double Lamp::WarmthAfter(double warmth, bool on, double seconds) {
    const double t = seconds > 0.0 ? seconds : 0.0;
    if (on) return 1.0 - (1.0 - warmth) * std::exp(-t / kHeatSeconds);
    return warmth * std::exp(-t / kCoolSeconds);
}

double Lamp::WarmthAt(uint64_t nowUs) const {
    if (alwaysWarm_) return 1.0;
    const double t = nowUs > sinceUs_ ? static_cast<double>(nowUs - sinceUs_) / 1e6 : 0.0;
    return WarmthAfter(warmth0_, on_, t);
}

void Lamp::Restore(bool on, double warmth, uint64_t nowUs, bool alwaysWarm) {
    on_ = on;
    warmth0_ = std::clamp(warmth, 0.0, 1.0);
    offFrom_ = 0.0;
    alwaysWarm_ = alwaysWarm;
    sinceUs_ = nowUs;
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
    return output_ * (0.5 + 0.5 * WarmthAt(nowUs));
}

}  // namespace xtr::sim
