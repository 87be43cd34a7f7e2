#include "sim/sensor.h"

namespace xtr::sim {
namespace {
// Per-pixel spread: PRNU about 2 % (plus a slow ripple of 1 % along the
// line), dark signal 300 counts with 15 % spread.
constexpr float kPrnuSpread = 0.02f;
constexpr float kDarkMean = 300.0f;
constexpr float kDarkSpread = 45.0f;
}  // namespace

Sensor::Sensor(uint64_t seed)
    : prnu_(static_cast<size_t>(3) * kSensorPixels), dark_(static_cast<size_t>(3) * kSensorPixels) {
    NoiseSource rng(seed ^ 0x5EB5012ull);
    for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < kSensorPixels; ++x) {
            const size_t i = static_cast<size_t>(c) * kSensorPixels + static_cast<size_t>(x);
            const float ripple = 0.01f * static_cast<float>(((x / 1500) + c) % 3 - 1);
            prnu_[i] = 1.0f + ripple + kPrnuSpread * rng.Normal();
            dark_[i] = kDarkMean + kDarkSpread * rng.Normal();
            if (dark_[i] < 0) dark_[i] = 0;
        }
    }
}

double Sensor::Light(double x) {
    if (x < kFirstActive || x >= kFirstActive + kActivePixels) return 0.0;
    const double u = (x - (kFirstActive + kActivePixels / 2.0)) / (kActivePixels / 2.0);
    return 1.0 - 0.25 * u * u;
}

}  // namespace xtr::sim
