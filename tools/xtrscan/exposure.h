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
struct FilmGains {
    double g[3] = {1.0, 1.0, 1.0};
    bool Unity() const { return g[0] == 1.0 && g[1] == 1.0 && g[2] == 1.0; }
    FilmGains Times(double k) const { return FilmGains{{g[0] * k, g[1] * k, g[2] * k}}; }
};

// The range the front end asks for: a shorter line than the mode's is not
// offered, and beyond 64 the line's dark signal fills the converter.
constexpr double kMinFilmGain = 1.0;
constexpr double kMaxFilmGain = 64.0;

// Puts `gains` into the library's AG data (words 18..20, in 1/4096, the
// AFE words the last calibration restore reported kept) and marks `p` to
// take them (option15). Unity gains leave `p` as it is. False when the
// library refuses the AG data.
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
    // A column's offset is measured on its long-pass levels above this.
    double offsetLevel = 384;
    // A column whose offset lies more than this below zero has its black
    // under the converter's floor: its long samples are used only above
    // twice the offset plus this margin.
    double floorMargin = 48;
};

struct MergeReport {
    double ratio[3] = {0, 0, 0};  // long / short, measured on mid-tones
    size_t ratioSamples[3] = {0, 0, 0};
    double longShare = 0;         // of all samples, the long exposure's weight
};

// Long / short of channel `c`: the slope of the long pass's levels against
// the short pass's (both smoothed, each column's mean taken out) where the
// long pass is above `offsetLevel` and clear of clipping. `nominal` when
// too few samples qualify.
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
