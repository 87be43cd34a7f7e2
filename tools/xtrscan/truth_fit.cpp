/*
 * Turns raw scan lines into planes of doubles and fits the levels of one plane to another in a
 * single pass of running sums. The shift search repeats that whole fit at each point of a square
 * grid, so its cost grows with the plane's area and with the square of the reach. The caller's
 * score function decides what best means, and no state is kept between calls.
 */
#include "truth_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace xtrscan {

Plane ChannelPlane(const uint8_t* data, uint32_t lineBytes, uint32_t pixels, uint32_t lines, uint32_t bits, int c) {
    // A line-art line holds whole bytes only.
    if (bits == 1) pixels = std::min(pixels, lineBytes * 8);
    // A line-art line of 2 bytes asked for 20 pixels gives a plane 16 wide. Other depths take
    // `pixels` as given, so lineBytes must cover them.
    Plane p;
    p.width = static_cast<int>(pixels);
    p.height = static_cast<int>(lines);
    p.values.resize(static_cast<size_t>(pixels) * lines);
    const int channels = bits >= 24 ? 3 : 1;
    const int sampleBytes = (bits == 16 || bits == 48) ? 2 : 1;
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* line = data + static_cast<size_t>(y) * lineBytes;
        for (uint32_t x = 0; x < pixels; ++x) {
            double value;
            if (bits == 1) {
                value = (line[x / 8] >> (7 - x % 8)) & 1;
            } else {
                // For 48 bits, x = 2 and c = 1 the sample starts at byte (2 * 3 + 1) * 2 = 14, low
                // byte first. Grey needs c = 0; line art ignores c.
                const size_t at = (static_cast<size_t>(x) * channels + c) * sampleBytes;
                value = sampleBytes == 2 ? (line[at] | (line[at + 1] << 8)) : line[at];
            }
            p.values[static_cast<size_t>(y) * pixels + x] = value;
        }
    }
    return p;
}

double LevelFit::Psnr() const { return residual > 0 ? 10 * std::log10(255.0 * 255.0 / residual) : 0; }

LevelFit FitLevels(const Plane& fixed, const Plane& moved, double dx, double dy, int margin) {
    double sm = 0, sf = 0, smm = 0, sff = 0, smf = 0;
    size_t n = 0;
    for (int y = margin; y < fixed.height - margin; ++y) {
        for (int x = margin; x < fixed.width - margin; ++x) {
            // Bilinear sample of `moved` at (x + dx, y + dy).
            const double fx = x + dx, fy = y + dy;
            // floor, not a plain cast, keeps the weights within 0 to 1 left of zero: -0.25 gives
            // x0 = -1 and tx = 0.75.
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= moved.width || y0 + 1 >= moved.height) continue;
            const double tx = fx - x0, ty = fy - y0;
            const double vm = (1 - ty) * ((1 - tx) * moved.At(x0, y0) + tx * moved.At(x0 + 1, y0)) +
                              ty * ((1 - tx) * moved.At(x0, y0 + 1) + tx * moved.At(x0 + 1, y0 + 1));
            const double vf = fixed.At(x, y);
            sm += vm;
            sf += vf;
            smm += vm * vm;
            sff += vf * vf;
            smf += vm * vf;
            ++n;
        }
    }
    LevelFit f;
    f.samples = n;
    if (n == 0) return f;
    // Sums of squares and products about the means, not yet divided by n; the n cancels in the
    // gain and the correlation.
    const double vm = smm - sm * sm / n, vf = sff - sf * sf / n, cov = smf - sm * sf / n;
    if (vm > 0 && vf > 0) f.correlation = cov / std::sqrt(vm * vf);
    if (vm <= 0) return f;
    f.gain = cov / vm;
    f.offset = (sf - f.gain * sm) / n;
    // The floor keeps a perfect fit apart from 0, which means no fit, and absorbs a slightly
    // negative rounding result.
    f.residual = std::max((vf - f.gain * cov) / n, 1e-12);
    return f;
}

BestFit BestShift(const Plane& fixed, const Plane& moved, int reachQuarters, int margin,
                  double (*score)(const LevelFit&)) {
    BestFit best;
    double top = -std::numeric_limits<double>::infinity();
    for (int iy = -reachQuarters; iy <= reachQuarters; ++iy) {
        for (int ix = -reachQuarters; ix <= reachQuarters; ++ix) {
            // A reach of 8 covers 2 pixels each way in 17 * 17 = 289 fits.
            const LevelFit f = FitLevels(fixed, moved, ix / 4.0, iy / 4.0, margin);
            const double s = score(f);
            if (s > top) {
                top = s;
                best.dx = ix / 4.0;
                best.dy = iy / 4.0;
                best.fit = f;
            }
        }
    }
    return best;
}

double ByCorrelation(const LevelFit& f) { return f.correlation; }

double ByPsnr(const LevelFit& f) { return f.Psnr(); }

}  // namespace xtrscan
