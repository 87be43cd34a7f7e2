#include "exposure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace xtrscan {

bool SetFilmGainsFor(const FilmGains& gains, ScanParameter& p) {
    if (gains.Unity()) return true;
    XtrAgData ag{};
    if (!GetAGData(0, &ag)) return false;
    for (int c = 0; c < 3; ++c) {
        const double g = std::clamp(gains.g[c], kMinFilmGain, kMaxFilmGain);
        ag.words[18 + c] = static_cast<uint16_t>(std::lround(std::min(g * 4096.0, 65535.0)));
        const double base = gains.afeBase[c] ? gains.afeBase[c] : ag.words[8 + c];
        ag.words[8 + c] = static_cast<uint16_t>(std::lround(std::clamp(base * gains.afe[c], double{kMinAfeWord}, 65535.0)));
    }
    if (!SetAGData(0, &ag)) return false;
    p.option15 = 1;
    return true;
}

namespace {

// A 5 x 5 box mean of channel `c` (edges clamped): the level a sample lies
// at, with its noise averaged away.
std::vector<float> Smoothed(const Image16& im, uint32_t c) {
    const long w = im.width, h = im.height;
    std::vector<float> rows(static_cast<size_t>(w) * h), out(rows.size());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            float s = 0;
            for (long k = -2; k <= 2; ++k) s += im.At(static_cast<uint32_t>(std::clamp(x + k, 0L, w - 1)), static_cast<uint32_t>(y), c);
            rows[static_cast<size_t>(y) * w + x] = s / 5;
        }
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            float s = 0;
            for (long k = -2; k <= 2; ++k) s += rows[static_cast<size_t>(std::clamp(y + k, 0L, h - 1)) * w + x];
            out[static_cast<size_t>(y) * w + x] = s / 5;
        }
    return out;
}

// 1 where channel `c` of the long pass is at or above `clip`, or near
// such a sample (a clipped neighbour's charge or the read-out's smear may
// reach it, and the smoothed levels would take it in).
std::vector<uint8_t> ClippedLong(const Image16& longPass, uint32_t c, uint16_t clip) {
    const long w = longPass.width, h = longPass.height;
    std::vector<uint8_t> near(static_cast<size_t>(w) * h, 0);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            if (longPass.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c) < clip) continue;
            // As far as the 5 x 5 smoothing reaches.
            for (long yy = std::max(0L, y - 2); yy <= std::min(h - 1, y + 2); ++yy)
                for (long xx = std::max(0L, x - 2); xx <= std::min(w - 1, x + 2); ++xx)
                    near[static_cast<size_t>(yy) * w + xx] = 1;
        }
    return near;
}

// Long / short from the levels (smoothed, so that little of either pass's
// noise is left) of the samples where the long pass is above
// `lowestLevel` and clear of clipping: the slope of the short pass's
// levels against the long pass's, with an offset (the passes' black levels
// need not agree). The long pass, the less noisy, is the regressor: its
// remaining noise hardly flattens the slope.
double RatioOn(const std::vector<float>& level, const std::vector<float>& longLevel,
               const std::vector<uint8_t>& clipped, double lowestLevel, double nominal, size_t* samples) {
    double sl = 0, ss = 0, sll = 0, sls = 0;
    size_t n = 0;
    for (size_t p = 0; p < level.size(); ++p) {
        if (clipped[p] || longLevel[p] < lowestLevel) continue;
        sl += longLevel[p];
        ss += level[p];
        sll += double(longLevel[p]) * longLevel[p];
        sls += double(longLevel[p]) * level[p];
        ++n;
    }
    if (samples) *samples = n;
    if (n < 64) return nominal;
    const double varL = sll / n - (sl / n) * (sl / n);
    const double cov = sls / n - (sl / n) * (ss / n);
    if (!(varL > 0) || !(cov > 0)) return nominal;
    const double ratio = varL / cov;
    return std::isfinite(ratio) && ratio > 0 ? ratio : nominal;
}

}  // namespace

double MeasureExposureRatio(const Image16& shortPass, const Image16& longPass, uint32_t c,
                            const MergeSettings& settings, double nominal, size_t* samples) {
    if (!shortPass.SameShape(longPass) || c >= shortPass.channels) return nominal;
    return RatioOn(Smoothed(shortPass, c), Smoothed(longPass, c), ClippedLong(longPass, c, settings.clip),
                   settings.ratioLevel, nominal, samples);
}

Image16 MergeExposures(const Image16& shortPass, const Image16& longPass, const double nominal[3],
                       const MergeSettings& settings, MergeReport* report) {
    if (!shortPass.SameShape(longPass)) return shortPass;
    Image16 out = shortPass;
    const uint32_t w = shortPass.width, h = shortPass.height, ch = shortPass.channels;
    const size_t pixels = size_t{w} * h;
    double share = 0;
    const double span = std::max(settings.bandHigh - settings.bandLow, 1e-6);
    for (uint32_t c = 0; c < ch; ++c) {
        const std::vector<float> level = Smoothed(shortPass, c);
        const std::vector<float> longLevel = Smoothed(longPass, c);
        const std::vector<uint8_t> clipped = ClippedLong(longPass, c, settings.clip);
        size_t n = 0;
        const double ratio = RatioOn(level, longLevel, clipped, settings.ratioLevel, nominal[c], &n);
        if (report) {
            report->ratio[c] = ratio;
            report->ratioSamples[c] = n;
        }
        if (!(ratio > 1.0)) continue;  // no longer exposure to gain from
        // A column whose black lies under the converter's floor at the
        // longer exposure (the dark signal grows with it, unevenly along the
        // line) reads 0 all around where the short pass says it should read
        // well above: such a column keeps the short pass.
        std::vector<uint32_t> floorHits(w, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const size_t p = size_t{y} * w + x;
                if (longLevel[p] == 0 && level[p] * ratio >= settings.floorLevel) ++floorHits[x];
            }
        const uint32_t floorLimit = std::max<uint32_t>(3, h / 100);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const size_t p = size_t{y} * w + x;
                if (clipped[p] || floorHits[x] >= floorLimit) continue;
                // Where the short pass lies, on the long pass's scale.
                const double u = level[p] * ratio / 65535.0;
                double weight = 1.0;
                if (u >= settings.bandHigh) {
                    weight = 0.0;
                } else if (u > settings.bandLow) {
                    const double t = (u - settings.bandLow) / span;
                    weight = 1.0 - t * t * (3 - 2 * t);
                }
                if (weight <= 0) continue;
                const double sv = shortPass.data[p * ch + c];
                const double lv = longPass.data[p * ch + c] / ratio;
                out.data[p * ch + c] =
                    static_cast<uint16_t>(std::lround(std::clamp(weight * lv + (1 - weight) * sv, 0.0, 65535.0)));
                share += weight;
            }
        }
    }
    if (report) report->longShare = pixels && ch ? share / (static_cast<double>(pixels) * ch) : 0;
    return out;
}

uint16_t PercentileLevel(const Image16& image, uint32_t c, double fraction) {
    if (c >= image.channels || image.data.empty()) return 0;
    std::vector<size_t> histogram(65536, 0);
    const size_t pixels = size_t{image.width} * image.height;
    for (size_t p = 0; p < pixels; ++p) ++histogram[image.data[p * image.channels + c]];
    const double want = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(pixels);
    size_t below = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
        below += histogram[v];
        if (static_cast<double>(below) >= want) return static_cast<uint16_t>(v);
    }
    return 65535;
}

FilmGains ChooseFilmGains(const Image16& preview, const FilmGains& used, const AutoExposureSettings& settings) {
    FilmGains out = used;
    for (uint32_t c = 0; c < 3 && c < preview.channels; ++c) {
        const double level = std::max<double>(PercentileLevel(preview, c, settings.percentile), 1.0);
        out.g[c] = std::clamp(used.g[c] * settings.target * 65535.0 / level, kMinFilmGain, kMaxFilmGain);
    }
    if (preview.channels == 1) out.g[1] = out.g[2] = out.g[0];  // grey: one exposure
    return out;
}

}  // namespace xtrscan
