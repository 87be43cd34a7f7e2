// Film exposure: the film gains that set it (through the AG data), a
// shorter and a longer exposure merged into one image, and the gains an
// automatic exposure chooses from a preview. Pure arithmetic on 16-bit
// linear images, besides SetFilmGainsFor (the library's AG data).
#pragma once
#include <cstddef>
#include <cstdint>

#include "multi_pass.h"
#include "xtrb5152.h"

namespace xtrscan {

// Exposure per colour relative to the film mode's own (1.0). The library
// stretches the line period by the gain (per-colour starts when the gains
// differ), so the signal grows with it, the dark signal too.
// With it, the AFE's gain per colour relative to the calibrated one
// (`afeBase`, the AG data words the calibration reported; 0: the words the
// library reports now): a longer exposure at a lower AFE gain keeps the
// dark signal's spread along the line inside the converter's range.
struct FilmGains {
    double g[3] = {1.0, 1.0, 1.0};
    double afe[3] = {1.0, 1.0, 1.0};
    uint16_t afeBase[3] = {0, 0, 0};
    bool Unity() const {
        for (int c = 0; c < 3; ++c)
            if (g[c] != 1.0 || afe[c] != 1.0) return false;
        return true;
    }
    FilmGains Times(double k) const {
        FilmGains out = *this;
        for (double& v : out.g) v *= k;
        return out;
    }
};

// The smallest AFE gain (code 0), in AG data words (1/4096).
constexpr uint16_t kMinAfeWord = 3011;

// The range the front end asks for: a shorter line than the mode's is not
// offered, and beyond 64 the line's dark signal fills the converter.
constexpr double kMinFilmGain = 1.0;
constexpr double kMaxFilmGain = 64.0;

// Puts `gains` into the library's AG data (film gains in words 18..20, the
// AFE gains in words 8..10, in 1/4096) and marks `p` to take them
// (option15). Unity gains leave `p` as it is. False when the library
// refuses the AG data.
bool SetFilmGainsFor(const FilmGains& gains, ScanParameter& p);

// The merge of a short and a long exposure of one window.
struct MergeSettings {
    // Where the long exposure gives way to the short one, as the short
    // pass's level scaled to the long pass (fraction of full scale): all
    // long below `bandLow`, all short above `bandHigh`, a smooth blend
    // between.
    double bandLow = 0.30;
    double bandHigh = 0.60;
    // A long-exposure sample at or above this is clipped, or may be: never
    // used (nor its neighbours).
    uint16_t clip = 60000;
    // The ratio is measured on long-pass levels above this.
    double ratioLevel = 64;
    // A long sample at 0 where the short pass puts it at this or above is
    // cut off by the converter's floor; a column with several keeps the
    // short pass.
    double floorLevel = 256;
};

struct MergeReport {
    double ratio[3] = {0, 0, 0};  // long / short, measured on mid-tones
    size_t ratioSamples[3] = {0, 0, 0};
    double longShare = 0;         // of all samples, the long exposure's weight
};

// Long / short of channel `c`, from the levels of both (smoothed) where
// the long pass is above `ratioLevel` and clear of clipping: the inverse
// slope of the short against the long, with an offset. `nominal` when too
// few samples qualify.
double MeasureExposureRatio(const Image16& shortPass, const Image16& longPass, uint32_t c,
                            const MergeSettings& settings, double nominal, size_t* samples = nullptr);

// The merged image in the short pass's levels: where the short pass is
// dark, the long pass divided by the measured ratio; above the band the
// short pass; clipped long samples never. `nominal[c]` is the ratio the
// gains asked for (used only when none can be measured).
Image16 MergeExposures(const Image16& shortPass, const Image16& longPass, const double nominal[3],
                       const MergeSettings& settings, MergeReport* report = nullptr);

// Automatic exposure from a preview scanned with `used` gains: each
// channel's gain puts its `percentile` level (of the frame's samples) at
// `target` of full scale, within [kMinFilmGain, kMaxFilmGain].
struct AutoExposureSettings {
    double percentile = 0.995;
    double target = 0.85;
};
FilmGains ChooseFilmGains(const Image16& preview, const FilmGains& used, const AutoExposureSettings& settings);

// The level (0..65535) below which `fraction` of channel `c`'s samples lie.
uint16_t PercentileLevel(const Image16& image, uint32_t c, double fraction);

}  // namespace xtrscan
