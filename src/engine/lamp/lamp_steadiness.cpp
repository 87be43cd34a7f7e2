#include "engine/lamp/lamp_steadiness.h"

#include <cmath>

namespace xtr::engine {

namespace {
// A pass may come a little later than the span; such a sample still counts.
constexpr uint32_t kSpanSlackMs = 1500;
}  // namespace

void BrightMeans(const uint8_t* line, int32_t first, int32_t pixels, const int32_t target[3], uint32_t out[3]) {
    for (int c = 0; c < 3; ++c) {
        const int32_t floor = target[c] / 2;
        uint64_t sum = 0;
        uint64_t n = 0;
        for (int32_t p = first; p < pixels; ++p) {
            const int32_t v = line[static_cast<size_t>(3 * p + c)];
            if (v >= floor && v > 0) {
                sum += static_cast<uint64_t>(v);
                ++n;
            }
        }
        out[c] = n > 0 ? static_cast<uint32_t>(sum * 256 / n) : 0;
    }
}

void WarmupHistory::Add(uint32_t tickMs, const uint32_t bright[3]) {
    if (count_ == kKept) {
        for (int i = 1; i < kKept; ++i) samples_[i - 1] = samples_[i];
        --count_;
    }
    Sample& s = samples_[count_++];
    s.tick = tickMs;
    for (int c = 0; c < 3; ++c) s.bright[c] = bright[c];
}

bool WarmupHistory::Steady(uint32_t tickMs, const uint32_t bright[3]) const {
    // The oldest sample within the span: the longest baseline, where a
    // level's own noise weighs least against the change.
    const Sample* base = nullptr;
    for (int i = 0; i < count_; ++i) {
        const uint32_t age = tickMs - samples_[i].tick;
        if (age > 0 && age <= kSteadySpanMs + kSpanSlackMs) {
            base = &samples_[i];
            break;
        }
    }
    if (base == nullptr) return false;
    const double seconds = static_cast<double>(tickMs - base->tick) / 1000.0;
    for (int c = 0; c < 3; ++c) {
        if (bright[c] == 0 || base->bright[c] == 0) return false;
        const double change = std::fabs(static_cast<double>(bright[c]) - base->bright[c]) / bright[c];
        if (change >= kSteadyPerSecond * seconds) return false;
    }
    return true;
}

}  // namespace xtr::engine
