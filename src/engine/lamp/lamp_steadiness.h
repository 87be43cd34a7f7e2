// How steady a warming lamp is, judged in device time.
//
// Each warm-up pass takes one sample line. Its level for steadiness is the
// mean of the bright samples of each colour (those above half the colour's
// target: the white reference, or the film unit's light window), in 1/256
// steps of the 8-bit samples: a mean over a thousand pixels moves by far
// less than one level, where the line's maximum moves in whole levels.
// The lamp is steady when that level changes by less than a fraction per
// second of device time, over the longest span of the recent samples (up to
// a few seconds): the passes may come at any pace, the judgement does not
// depend on it.
#pragma once
#include <cstdint>

namespace xtr::engine {

// Relative change per second below which a lamp counts as steady: 0.2 %,
// the 2 % of one pass to the next spread over ten seconds. At that rate a
// scan of half a minute sees its lamp change by well under 2 %, and a
// lamp of the model's kind (exponential warm-up) is then within 3 % of its
// final brightness.
constexpr double kSteadyPerSecond = 0.002;
// The longest span looked back over, in milliseconds.
constexpr uint32_t kSteadySpanMs = 5000;

// The means of the bright samples of a 24-bit line (R, G, B interleaved,
// `pixels` pixels from `first`), x 256: per colour the samples of at least
// half of `target`. 0 for a colour without such samples.
void BrightMeans(const uint8_t* line, int32_t first, int32_t pixels, const int32_t target[3], uint32_t out[3]);

// The latest samples of one warm-up: their ticks and bright means.
class WarmupHistory {
public:
    void Clear() { count_ = 0; }
    void Add(uint32_t tickMs, const uint32_t bright[3]);
    // Whether the lamp is steady at `tickMs` with `bright`, against the
    // oldest kept sample no more than kSteadySpanMs (plus a pass's slack)
    // before it. False without an earlier sample, for a colour with no
    // bright samples, and for an earlier sample of the same tick.
    bool Steady(uint32_t tickMs, const uint32_t bright[3]) const;
    int Count() const { return count_; }
    // The latest sample's bright means; false when there is none.
    bool Latest(uint32_t bright[3]) const {
        if (count_ == 0) return false;
        for (int c = 0; c < 3; ++c) bright[c] = samples_[count_ - 1].bright[c];
        return true;
    }

private:
    static constexpr int kKept = 8;
    struct Sample {
        uint32_t tick = 0;
        uint32_t bright[3] = {0, 0, 0};
    };
    Sample samples_[kKept];  // oldest first
    int count_ = 0;
};

}  // namespace xtr::engine
