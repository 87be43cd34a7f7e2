#include "sim/sensor.h"

#include <algorithm>
#include <cmath>

namespace xtr::sim {
namespace {
// Per-pixel spread: PRNU about 2 % (plus a slow ripple of 1 % along the
// line).
constexpr float kPrnuSpread = 0.02f;
// Dark signal at the reference exposure: a mean level, a slow pattern along
// the line (two waves of the read-out's clock feed-through) and per-pixel
// spread; several hundred counts from peak to peak.
constexpr float kDarkMean = 400.0f;
constexpr float kDarkSlowAmplitude = 160.0f;
constexpr float kDarkFastAmplitude = 60.0f;
constexpr float kDarkSpread = 40.0f;
// Defects per channel.
constexpr int kHotPixels = 6;
constexpr float kHotMin = 2500.0f, kHotMax = 8000.0f;
constexpr int kDeadPixels = 2;
constexpr int kWeakPixels = 4;
constexpr float kWeakMin = 0.25f, kWeakMax = 0.55f;
// The odd register: gain 2 .. 4 % above or below the even one, offset 80 ..
// 160 counts either way.
constexpr float kOddGainMin = 0.02f, kOddGainMax = 0.04f;
constexpr float kOddOffsetMin = 80.0f, kOddOffsetMax = 160.0f;

constexpr double kTwoPi = 6.283185307179586;

double Uniform(NoiseSource& rng) { return static_cast<double>(rng.Next() >> 11) * (1.0 / 9007199254740992.0); }
float Between(NoiseSource& rng, float a, float b) { return a + (b - a) * static_cast<float>(Uniform(rng)); }
float Sign(NoiseSource& rng) { return (rng.Next() >> 63) ? -1.0f : 1.0f; }
int ActivePixel(NoiseSource& rng) {
    return kFirstActive + static_cast<int>(rng.Next() % static_cast<uint64_t>(kActivePixels));
}

}  // namespace

Sensor::Sensor(uint64_t seed)
    : prnu_(static_cast<size_t>(3) * kSensorPixels), dark_(static_cast<size_t>(3) * kSensorPixels) {
    NoiseSource rng(seed ^ 0x5EB5012ull);
    NoiseSource flaws(seed ^ 0xF1A35ull);
    for (int c = 0; c < 3; ++c) {
        // The dark pattern's two waves: periods of thousands and of about
        // two thousand pixels, random phases.
        const double slowPeriod = 9000.0 + 5000.0 * Uniform(flaws);
        const double fastPeriod = 1200.0 + 1300.0 * Uniform(flaws);
        const double slowPhase = kTwoPi * Uniform(flaws);
        const double fastPhase = kTwoPi * Uniform(flaws);
        SensorDefects& d = defects_;
        d.oddGain[c] = 1.0f + Sign(flaws) * Between(flaws, kOddGainMin, kOddGainMax);
        d.oddOffset[c] = Sign(flaws) * Between(flaws, kOddOffsetMin, kOddOffsetMax);
        float* prnu = prnu_.data() + static_cast<size_t>(c) * kSensorPixels;
        float* dark = dark_.data() + static_cast<size_t>(c) * kSensorPixels;
        for (int x = 0; x < kSensorPixels; ++x) {
            const float ripple = 0.01f * static_cast<float>(((x / 1500) + c) % 3 - 1);
            prnu[x] = (1.0f + ripple + kPrnuSpread * rng.Normal()) * ((x & 1) ? d.oddGain[c] : 1.0f);
            const double pattern = kDarkSlowAmplitude * std::sin(kTwoPi * x / slowPeriod + slowPhase) +
                                   kDarkFastAmplitude * std::sin(kTwoPi * x / fastPeriod + fastPhase);
            dark[x] = std::max(0.0f, kDarkMean + static_cast<float>(pattern) + kDarkSpread * rng.Normal());
        }
        for (int i = 0; i < kHotPixels; ++i) {
            const int x = ActivePixel(flaws);
            dark[x] = Between(flaws, kHotMin, kHotMax);
            d.hot[c].push_back(x);
        }
        for (int i = 0; i < kDeadPixels; ++i) {
            const int x = ActivePixel(flaws);
            prnu[x] = 0.0f;
            d.dead[c].push_back(x);
        }
        for (int i = 0; i < kWeakPixels; ++i) {
            const int x = ActivePixel(flaws);
            if (prnu[x] == 0.0f) continue;  // already dead
            prnu[x] *= Between(flaws, kWeakMin, kWeakMax);
            d.weak[c].push_back(x);
        }
        std::sort(d.hot[c].begin(), d.hot[c].end());
        std::sort(d.dead[c].begin(), d.dead[c].end());
        std::sort(d.weak[c].begin(), d.weak[c].end());
    }
}

double Sensor::Light(double x) {
    if (x < kFirstActive || x >= kFirstActive + kActivePixels) return 0.0;
    const double u = (x - (kFirstActive + kActivePixels / 2.0)) / (kActivePixels / 2.0);
    return 1.0 - 0.25 * u * u;
}

}  // namespace xtr::sim
