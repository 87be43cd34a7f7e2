// The CCD: 41600 active pixels at 4800 dpi behind masked optical-black
// pixels, in six rows (red, green, blue, each split into even and odd
// pixels) that look at different places along y, with per-pixel response
// non-uniformity (PRNU), per-pixel dark signal and the lamp's fall-off
// towards both ends of the line. The flaws of a real unit come with it: a
// structured dark signal (a slow pattern along the line plus per-pixel
// spread), a few hot pixels, dead and weak pixels, and a gain and offset
// step between the even and odd read-out registers. All per-pixel figures
// are drawn from the machine's seed, so a machine is the same physical unit
// every time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtr::sim {

// Physical pixels along the sensor, counted as registers 0x30-0x33 count at
// read-out divider 1. The active pixels are [kFirstActive, kFirstActive +
// kActivePixels); everything outside them is masked.
constexpr int kSensorPixels = 46000;
constexpr int kFirstActive = 2144;
constexpr int kActivePixels = 41600;

// Along y, how far each row looks ahead of the reference row (blue even),
// in units: index channel * 2 + parity.
constexpr double kRowOffset[6] = {192, 200, 96, 104, 0, 8};

// Where read-out pixel `k` of a divider-`d` mode starts, in physical pixels:
// the binned read-out shifts the CCD's 32-cell lead-in d - 1 more times.
constexpr double PhysicalPixel(double k, uint32_t d) { return k * d + 32.0 * (d - 1); }

// The unit's defects, by channel, as physical pixel numbers (for the
// documentation's figures and the tests that look for them).
struct SensorDefects {
    std::vector<int> hot[3];    // dark signal thousands of counts above the rest
    std::vector<int> dead[3];   // no response to light
    std::vector<int> weak[3];   // response 25 .. 55 % of nominal
    float oddGain[3] = {1, 1, 1};    // odd register's gain relative to the even one
    float oddOffset[3] = {0, 0, 0};  // odd register's offset, pre-gain counts
};

class Sensor {
public:
    explicit Sensor(uint64_t seed);

    // Response of pixel `x` of channel `c` relative to nominal (PRNU, with
    // the dead and weak pixels and the odd register's gain), its dark signal
    // in pre-gain counts at the reference exposure (grows with exposure),
    // and the output offset of its read-out register in pre-gain counts
    // (does not).
    float Prnu(int c, int x) const { return prnu_[static_cast<size_t>(c) * kSensorPixels + Clamp(x)]; }
    float Dark(int c, int x) const { return dark_[static_cast<size_t>(c) * kSensorPixels + Clamp(x)]; }
    float RegisterOffset(int c, int x) const { return (Clamp(x) & 1) ? defects_.oddOffset[c] : 0.0f; }
    const SensorDefects& Defects() const { return defects_; }
    // Illumination along the line (1 at the centre, 0.75 at the ends of the
    // active area) times the optical mask (0 outside the active pixels).
    static double Light(double x);

private:
    static int Clamp(int x) { return x < 0 ? 0 : x >= kSensorPixels ? kSensorPixels - 1 : x; }
    std::vector<float> prnu_;
    std::vector<float> dark_;
    SensorDefects defects_;
};

// A small, fast generator for seeded noise (xorshift64*).
class NoiseSource {
public:
    explicit NoiseSource(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
        if (state_ == 0) state_ = 1;
    }
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Approximately standard normal (sum of four uniforms, scaled).
    float Normal() {
        const uint64_t r = Next();
        const float s = static_cast<float>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
        return (s - 131070.0f) * (1.0f / 37837.0f);
    }

private:
    uint64_t state_;
};

}  // namespace xtr::sim
