/*
 * Measures how far each later scan pass lies from the first, resamples it back into place and
 * averages the results. MeasureShift works on one mean-removed channel: a coarse search over
 * whole-pixel shifts picks a start, and a least-squares loop refines it and estimates its error.
 * PassAverager::Add feeds that result through Significant and Align, then adds the covered pixels
 * to running sums. Result divides each sum by its pixel's own count. The first pass added sets the
 * shape and the reference for all that follow.
 */
#include "multi_pass.h"

#include <algorithm>
#include <cmath>

namespace xtrscan {

namespace {

// The best integer shift's mean square difference must lie this far under
// the median of the search's for the passes to have detail to match.
constexpr double kDistinctMatch = 0.8;

// The channel a shift is measured on: green carries the most detail.
struct Gray {
    // Both vectors are row by row, w * h long. After DetailChannel, v holds deviations from the
    // column mean and can be negative, so clipping has to be kept as a separate flag.
    int w = 0, h = 0;
    std::vector<float> v;
    std::vector<uint8_t> clipped;
    float At(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
    bool Clipped(int x, int y) const { return clipped[static_cast<size_t>(y) * w + x] != 0; }
    // Bilinear, inside [0, w - 1] x [0, h - 1].
    float Sample(double x, double y) const {
        // The left tap stops at w - 2 so that its right neighbour exists: x = w - 1 gives x0 = w -
        // 2 and fx = 1, which reads the last column exactly. This needs at least two columns and
        // two rows.
        const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, w - 2);
        const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, h - 2);
        const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
        const float a = At(x0, y0) + fx * (At(x0 + 1, y0) - At(x0, y0));
        const float b = At(x0, y0 + 1) + fx * (At(x0 + 1, y0 + 1) - At(x0, y0 + 1));
        return a + fy * (b - a);
    }
};

// Each column's mean is taken out: a pass's fixed pattern along the line
// (its dark level per column, which differs between exposures) would
// otherwise pull the shift towards lining up the patterns.
Gray DetailChannel(const Image16& im, uint16_t clip) {
    Gray g;
    g.w = static_cast<int>(im.width);
    g.h = static_cast<int>(im.height);
    const uint32_t c = im.channels >= 3 ? 1 : 0;
    g.v.resize(size_t{im.width} * im.height);
    g.clipped.resize(g.v.size());
    for (size_t i = 0; i < g.v.size(); ++i) {
        const uint16_t s = im.data[i * im.channels + c];
        g.v[i] = s;
        g.clipped[i] = s >= clip;
    }
    // Clipped samples are left out of the mean, since their true level is unknown. A column with
    // no unclipped sample keeps its values, and its flags keep it out of the measurement.
    for (int x = 0; x < g.w; ++x) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < g.h; ++y)
            if (!g.Clipped(x, y)) {
                sum += g.At(x, y);
                ++n;
            }
        const float mean = n ? static_cast<float>(sum / n) : 0.0f;
        for (int y = 0; y < g.h; ++y) g.v[static_cast<size_t>(y) * g.w + x] -= mean;
    }
    return g;
}

// Catmull-Rom weights for a sample t (0..1) past the second of four taps.
void CubicWeights(double t, double w[4]) {
    // The weights sum to 1 for every t. At t = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625;
    // the negative outer taps can push a result outside the range of its inputs.
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

}  // namespace

// Returns found = false with a zero shift whenever the shapes differ, the image is too small, or
// the content gives no clear match.
PassShift MeasureShift(const Image16& reference, const Image16& moved, int reach, uint16_t clip) {
    PassShift none;
    if (!reference.SameShape(moved) || reach < 1) return none;
    // The search moves a sample by up to reach, the refinement samples up to 1.5 pixels further,
    // and the gradients need one more pixel each side. The 3 extra pixels keep all these reads
    // inside the image.
    const int margin = reach + 3;
    const int w = static_cast<int>(reference.width), h = static_cast<int>(reference.height);
    if (w <= 2 * margin + 8 || h <= 2 * margin + 8) return none;
    const Gray r = DetailChannel(reference, clip);
    const Gray m = DetailChannel(moved, clip);
    // About a quarter of a million samples on a regular grid.
    const double area = static_cast<double>(w - 2 * margin) * (h - 2 * margin);
    // A sampled area of 3000 x 2000 gives sqrt(24) = 4.9, hence a step of 4 in both directions.
    const int step = std::max(1, static_cast<int>(std::sqrt(area / 250000.0)));

    // The level factor between the passes, on samples clipped in neither.
    double sr = 0, sm = 0;
    for (int y = margin; y < h - margin; y += step)
        for (int x = margin; x < w - margin; x += step)
            if (!r.Clipped(x, y) && !m.Clipped(x, y)) {
                // The ratio is taken from the raw samples, because the column means are already
                // gone from r and m and their sums would lie near zero.
                const size_t i = (static_cast<size_t>(y) * w + x) * reference.channels + (reference.channels >= 3 ? 1 : 0);
                sr += reference.data[i];
                sm += moved.data[i];
            }
    if (sr <= 0 || sm <= 0) return none;
    const double level = sm / sr;

    // Integer search.
    const int side = 2 * reach + 1;
    std::vector<double> cost(static_cast<size_t>(side) * side, 0);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            double sum = 0;
            size_t n = 0;
            for (int y = margin; y < h - margin; y += step) {
                for (int x = margin; x < w - margin; x += step) {
                    if (r.Clipped(x, y) || m.Clipped(x + dx, y + dy)) continue;
                    const double d = m.At(x + dx, y + dy) - level * r.At(x, y);
                    sum += d * d;
                    ++n;
                }
            }
            // A shift with no usable sample gets a huge cost so that it cannot win.
            cost[static_cast<size_t>(dy + reach) * side + (dx + reach)] = n ? sum / n : 1e300;
        }
    }
    const auto best = std::min_element(cost.begin(), cost.end()) - cost.begin();
    // Passes with too little detail (a flat film, or one whose picture is
    // lost in the noise) match about as well at every shift: no shift can
    // be told from the others.
    std::vector<double> sorted = cost;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(sorted.size() / 2), sorted.end());
    // Written as a negated comparison so that equal costs are refused too, including all zero or
    // all 1e300.
    if (!(cost[static_cast<size_t>(best)] < kDistinctMatch * sorted[sorted.size() / 2])) return none;
    // With reach 4 a row of the table has 9 entries, so index 23 is column 5, row 2, which means
    // dx = 1, dy = -2.
    const int bx = static_cast<int>(best % side) - reach, by = static_cast<int>(best / side) - reach;
    auto at = [&](int dx, int dy) { return cost[static_cast<size_t>(dy + reach) * side + (dx + reach)]; };
    // A parabola through the least and its neighbours, each way.
    auto vertex = [](double a, double b, double c) {
        // Costs of 10, 4 and 6 give d = 8 and an offset of 0.25, towards the cheaper neighbour. A
        // least value on the search border lacks a neighbour and stays whole.
        const double d = a - 2 * b + c;
        return d > 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
    };
    double dx = bx, dy = by;
    if (bx > -reach && bx < reach) dx += vertex(at(bx - 1, by), at(bx, by), at(bx + 1, by));
    if (by > -reach && by < reach) dy += vertex(at(bx, by - 1), at(bx, by), at(bx, by + 1));

    // Refinement by the gradients of the moved pass where it is sampled.
    double detail = 0, sigmaX = 0, sigmaY = 0;
    for (int iteration = 0; iteration < 4; ++iteration) {
        double axx = 0, axy = 0, ayy = 0, bxe = 0, bye = 0, ee = 0;
        size_t n = 0;
        for (int y = margin; y < h - margin; y += step) {
            for (int x = margin; x < w - margin; x += step) {
                const double px = x + dx, py = y + dy;
                const int ix = static_cast<int>(std::lround(px)), iy = static_cast<int>(std::lround(py));
                // A clipped pixel near the sampling point would falsify the interpolated value or
                // its gradient.
                if (r.Clipped(x, y) || m.Clipped(ix, iy) || m.Clipped(ix + 1, iy) || m.Clipped(ix - 1, iy) ||
                    m.Clipped(ix, iy + 1) || m.Clipped(ix, iy - 1))
                    continue;
                const double gx = 0.5 * (m.Sample(px + 1, py) - m.Sample(px - 1, py));
                const double gy = 0.5 * (m.Sample(px, py + 1) - m.Sample(px, py - 1));
                const double e = m.Sample(px, py) - level * r.At(x, y);
                axx += gx * gx;
                axy += gx * gy;
                ayy += gy * gy;
                bxe += gx * e;
                bye += gy * e;
                ee += e * e;
                ++n;
            }
        }
        const double det = axx * ayy - axy * axy;
        detail = det;
        // The determinant is compared with the squared trace, so the test does not depend on
        // brightness or sample count. Content that varies in one direction only, such as straight
        // stripes, makes it vanish, and the whole shift is then refused.
        if (!(det > 0) || det < 1e-9 * (axx + ayy) * (axx + ayy) || n < 16) {
            detail = 0;
            break;
        }
        // The shift's uncertainty: what is left of the difference against
        // the detail there is to measure it on.
        const double residual = ee / static_cast<double>(n);
        sigmaX = std::sqrt(residual * ayy / det);
        sigmaY = std::sqrt(residual * axx / det);
        // Solves the 2 x 2 normal equations for the step that best cancels e, taking the moved
        // pass as locally linear. That holds only for small steps, so each is limited to half a
        // pixel.
        const double ddx = -(ayy * bxe - axy * bye) / det;
        const double ddy = -(axx * bye - axy * bxe) / det;
        dx += std::clamp(ddx, -0.5, 0.5);
        dy += std::clamp(ddy, -0.5, 0.5);
        if (std::fabs(ddx) < 0.002 && std::fabs(ddy) < 0.002) break;
    }
    if (!(detail > 0)) return none;
    PassShift s;
    // The refinement steps can carry the shift past the searched range.
    s.dx = std::clamp(dx, -static_cast<double>(reach), static_cast<double>(reach));
    s.dy = std::clamp(dy, -static_cast<double>(reach), static_cast<double>(reach));
    s.sigmaX = sigmaX;
    s.sigmaY = sigmaY;
    s.found = true;
    return s;
}

PassShift Significant(const PassShift& shift) {
    PassShift s = shift;
    // With dx = 0.25 and sigmaX = 0.1 the limit is 0.3 and dx becomes 0; with sigmaX = 0.05 it
    // stays. Each axis is judged alone, and found is unchanged.
    if (std::fabs(s.dx) < 3 * s.sigmaX) s.dx = 0;
    if (std::fabs(s.dy) < 3 * s.sigmaY) s.dy = 0;
    return s;
}

Image16 Align(const Image16& moved, const PassShift& shift, std::vector<uint8_t>* covered) {
    Image16 out(moved.width, moved.height, moved.channels);
    if (covered) covered->assign(size_t{moved.width} * moved.height, 0);
    // A dx of 1.95 rounds to 2 with -0.05 left over, which is dropped, so pixels are copied whole.
    const long ix = std::lround(shift.dx), iy = std::lround(shift.dy);
    double fx = shift.dx - static_cast<double>(ix), fy = shift.dy - static_cast<double>(iy);
    if (std::fabs(fx) < kNegligibleShift) fx = 0;
    if (std::fabs(fy) < kNegligibleShift) fy = 0;
    // Taps from base - 1 to base + 2 around base = integer part + floor(fraction).
    const long bx = ix + static_cast<long>(std::floor(fx)), by = iy + static_cast<long>(std::floor(fy));
    double wx[4], wy[4];
    CubicWeights(fx - std::floor(fx), wx);
    CubicWeights(fy - std::floor(fy), wy);
    const long w = moved.width, h = moved.height, ch = moved.channels;
    const long reachX0 = fx != 0 ? 1 : 0, reachX1 = fx != 0 ? 2 : 0;
    const long reachY0 = fy != 0 ? 1 : 0, reachY1 = fy != 0 ? 2 : 0;
    std::vector<double> row(static_cast<size_t>(ch) * 4);
    for (long y = 0; y < h; ++y) {
        const long sy = y + by;
        // Pixels whose taps would leave the image stay 0 in the output; only covered tells them
        // from black.
        if (sy - reachY0 < 0 || sy + reachY1 >= h) continue;
        for (long x = 0; x < w; ++x) {
            const long sx = x + bx;
            if (sx - reachX0 < 0 || sx + reachX1 >= w) continue;
            for (long c = 0; c < ch; ++c) {
                double v = 0;
                for (long k = -reachY0; k <= reachY1; ++k) {
                    const double ky = fy != 0 ? wy[k + 1] : 1.0;
                    double line = 0;
                    for (long j = -reachX0; j <= reachX1; ++j) {
                        const double kx = fx != 0 ? wx[j + 1] : 1.0;
                        line += kx * moved.data[(static_cast<size_t>(sy + k) * w + (sx + j)) * ch + c];
                    }
                    v += ky * line;
                }
                out.data[(static_cast<size_t>(y) * w + x) * ch + c] =
                    static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
            }
            if (covered) (*covered)[static_cast<size_t>(y) * w + x] = 1;
        }
    }
    return out;
}

// A pass of another shape is ignored and not counted. One whose shift cannot be measured is still
// averaged in, unshifted, with found false in its entry of Shifts().
void PassAverager::Add(const Image16& pass) {
    if (passes_ == 0) {
        reference_ = pass;
        sum_.assign(pass.data.begin(), pass.data.end());
        count_.assign(size_t{pass.width} * pass.height, 1);
        shifts_.push_back(PassShift{0, 0, true});
        passes_ = 1;
        return;
    }
    if (!pass.SameShape(reference_)) return;
    PassShift shift = Significant(MeasureShift(reference_, pass));
    if (!shift.found) shift = PassShift{};
    std::vector<uint8_t> covered;
    const Image16 aligned = Align(pass, shift, &covered);
    const size_t ch = pass.channels;
    for (size_t p = 0; p < covered.size(); ++p) {
        // The count is 8 bits wide and would wrap to 0, the divisor in Result. Stopping at 255
        // also bounds a sum to 255 * 65535, which fits 32 bits.
        if (!covered[p] || count_[p] == 255) continue;
        for (size_t c = 0; c < ch; ++c) sum_[p * ch + c] += aligned.data[p * ch + c];
        ++count_[p];
    }
    shifts_.push_back(shift);
    ++passes_;
}

// The first pass sets every count to 1, so no division is by zero. Adding half the count rounds to
// nearest: a sum of 7 over 2 passes gives 4. Before any pass the image is empty.
Image16 PassAverager::Result() const {
    Image16 out(reference_.width, reference_.height, reference_.channels);
    const size_t ch = reference_.channels;
    for (size_t p = 0; p < count_.size(); ++p)
        for (size_t c = 0; c < ch; ++c)
            out.data[p * ch + c] = static_cast<uint16_t>((sum_[p * ch + c] + count_[p] / 2) / count_[p]);
    return out;
}

}  // namespace xtrscan
