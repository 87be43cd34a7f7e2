// A scan against the virtual scanner's truth of its window: one channel of
// either as a plane of levels, a linear fit of one against the other moved
// by a fraction of a pixel (levels: gain and offset; how well: correlation
// and the residual), and the shift on a quarter-pixel grid where the fit is
// best. Pure arithmetic, portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtrscan {

// One channel of an image, row by row.
struct Plane {
    int width = 0, height = 0;
    std::vector<double> values;
    double At(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// Channel `c` of `lines` lines of `lineBytes` as a scan or the truth holds
// them: `bits` per pixel 1 (line art, a set bit 1), 8 or 16 (grey), 24 or 48
// (colour); 16-bit samples little-endian. `pixels` per line (a line-art line
// gives at most its whole bytes' pixels).
Plane ChannelPlane(const uint8_t* data, uint32_t lineBytes, uint32_t pixels, uint32_t lines, uint32_t bits, int c);

// `fixed` against `moved` sampled (bilinear) at (x + dx, y + dy) for every
// (x, y) of fixed's interior `margin` pixels in, where moved has the sample:
// fixed = gain * moved + offset by least squares, the correlation of the two
// and the mean square of the residual.
struct LevelFit {
    size_t samples = 0;
    double gain = 0, offset = 0;
    double correlation = 0;
    double residual = 0;  // mean square, at least 1e-12; 0: no fit (moved is flat)
    // The residual against a full scale of 255 levels, in dB (0 without a fit).
    double Psnr() const;
};
LevelFit FitLevels(const Plane& fixed, const Plane& moved, double dx, double dy, int margin);

// The shift (dx, dy) in quarter pixels within +-`reachQuarters` each way
// at which `score` of the fit is highest (the first on ties, rows of dy from
// the top, dx from the left).
struct BestFit {
    double dx = 0, dy = 0;
    LevelFit fit;
};
BestFit BestShift(const Plane& fixed, const Plane& moved, int reachQuarters, int margin,
                  double (*score)(const LevelFit&));

// Scores for BestShift.
double ByCorrelation(const LevelFit& f);
double ByPsnr(const LevelFit& f);

}  // namespace xtrscan
