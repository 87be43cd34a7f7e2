/*
 * Keeps a list of shapes and raster images and turns them into rows of samples, each the average
 * over the area it covers. Add stores a shape with its vertical extent, Finish sorts shape indices
 * into horizontal bands, and Render looks up the bands its box touches, starts from the background
 * and blends shapes in the order of Add. Finish must run after the last Add: until then Render
 * does not see the new shapes. The Paint helpers share one rule: a sample moves toward the shape's
 * value by the share of its area that the shape covers.
 */
#include "sim/scene/layer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace xtr::sim {

namespace {

// Length of the dark halves of a bar pattern between its start and `u`.
double BarCumulative(double u, double period) {
    // The dark half comes first in each period. With period 24, u = 30 gives 12 + 6 = 18, and u =
    // 20 gives 12. The difference of two calls is the dark length between two positions, however
    // many periods lie there.
    if (u <= 0) return 0;
    const double n = std::floor(u / period);
    return n * period * 0.5 + std::min(u - n * period, period * 0.5);
}

// `a` is the covered share: 0 keeps the sample, 1 replaces it. Paper at 0.90 half covered by ink
// at 0.03 becomes 0.465.
inline void Blend(float& out, float value, double a) {
    out += static_cast<float>((value - out) * a);
}

// Index range [first, last] of the samples that [left, right) reaches, with
// sample i covering [x0 + i * pitch, x0 + (i + 1) * pitch); empty when
// first > last. Computed in double and clamped before any conversion, so
// that far-away shapes or tiny pitches cannot overflow an int.
struct Span {
    int first, last;
};
// The right end is exclusive: with x0 = 0 and pitch 8, [10, 24) gives samples 1 to 2, while [10,
// 25) gives 1 to 3.
inline Span SamplesUnder(double left, double right, double x0, double pitch, int count) {
    const double a = std::floor((left - x0) / pitch);
    const double b = std::ceil((right - x0) / pitch) - 1;
    const double lo = std::max(a, 0.0);
    const double hi = std::min(b, static_cast<double>(count - 1));
    // Written as a negation so that a NaN bound also yields the empty span.
    if (!(lo <= hi)) return {1, 0};
    return {static_cast<int>(lo), static_cast<int>(hi)};
}

}  // namespace

Layer::Layer(const float background[kLayerChannels]) {
    std::copy(background, background + kLayerChannels, background_);
}

void Layer::Add(const Shape& shape) {
    Shape s = shape;
    s.top = s.y0;
    s.bottom = s.y1;
    if (s.kind == ShapeKind::SlantBottom) {
        // Height of the slanted bottom edge at the right side; y1 holds it at the left side. For
        // y1 = 9600, slope -0.0875 and width 7200 it is 8970. The extent must include both ends,
        // or Finish would leave the shape out of bands it reaches.
        const double other = s.y1 + s.slope1 * (s.x1 - s.x0);
        s.top = std::min(s.y0, other);
        s.bottom = std::max(s.y1, other);
    }
    // A pattern without a period would divide by zero; it paints nothing.
    if ((s.kind == ShapeKind::BarsX || s.kind == ShapeKind::BarsY) && !(s.period > 0)) return;
    // Drops empty, inverted and NaN boxes. The painters divide by the width and height of stored
    // shapes and count on this check.
    if (!(s.bottom > s.top) || !(s.x1 > s.x0)) return;
    shapes_.push_back(s);
}

// The returned index is what Shape::image must hold for an Image shape; PaintImage looks the
// raster up by it.
int Layer::AddRaster(Raster raster) {
    rasters_.push_back(std::move(raster));
    return static_cast<int>(rasters_.size()) - 1;
}

// Rebuilds the bands from nothing, so it may be called again after more shapes are added.
void Layer::Finish() {
    bands_.clear();
    if (shapes_.empty()) return;
    double lo = shapes_[0].top, hi = shapes_[0].bottom;
    for (const Shape& s : shapes_) {
        lo = std::min(lo, s.top);
        hi = std::max(hi, s.bottom);
    }
    bandOrigin_ = std::floor(lo / kBand) * kBand;
    // The extra band takes a bottom that lies exactly on a band edge: an extent of exactly 3 bands
    // gives 4.
    const size_t count = static_cast<size_t>((hi - bandOrigin_) / kBand) + 1;
    bands_.assign(count, {});
    for (uint32_t i = 0; i < shapes_.size(); ++i) {
        const size_t b0 = static_cast<size_t>((shapes_[i].top - bandOrigin_) / kBand);
        const size_t b1 = std::min(count - 1, static_cast<size_t>((shapes_[i].bottom - bandOrigin_) / kBand));
        // A shape is listed in each band it touches. Indices go in ascending, which keeps each
        // band's list in painting order.
        for (size_t b = b0; b <= b1; ++b) bands_[b].push_back(i);
    }
}

// Writes `count` averages for one channel, sample i covering x0 + i * pitch to x0 + (i + 1) *
// pitch and y0 to y1. A bad channel, count or null `out` writes nothing; a bad pitch or coordinate
// leaves the plain background.
void Layer::Render(int channel, double y0, double y1, double x0, double pitch, int count,
                   float* out) const {
    if (out == nullptr || count <= 0 || channel < 0 || channel >= kLayerChannels) return;
    std::fill(out, out + count, background_[channel]);
    if (!(pitch > 0) || !std::isfinite(pitch) || !std::isfinite(x0) || !std::isfinite(y0) ||
        !std::isfinite(y1) || bands_.empty())
        return;
    // A zero-height box is sampled as a thin one.
    if (!(y1 > y0)) y1 = y0 + 1e-3;
    const double h = y1 - y0;

    // Kept in double until clamped, because a box above or far below the shapes would give a value
    // that size_t cannot hold.
    const double f0 = std::floor((y0 - bandOrigin_) / kBand);
    const double f1 = std::floor((y1 - bandOrigin_) / kBand);
    const double last = static_cast<double>(bands_.size() - 1);
    if (f1 < 0 || f0 > last) return;
    const size_t b0 = static_cast<size_t>(std::max(0.0, f0));
    const size_t b1 = static_cast<size_t>(std::min(last, f1));
    // A box inside one band uses that band's list directly, with no copying or sorting.
    const std::vector<uint32_t>* list = &bands_[b0];
    struct MergedTag;  // per-thread scratch (see platform::PerThread)
    std::vector<uint32_t>& merged = platform::PerThread<std::vector<uint32_t>, MergedTag>();
    if (b1 != b0) {
        merged.clear();
        for (size_t b = b0; b <= b1; ++b) merged.insert(merged.end(), bands_[b].begin(), bands_[b].end());
        // A shape crossing a band edge is in both lists. Painted twice, a cover of 0.5 would act
        // as 0.75, so duplicates must go; sorting also restores the order of Add across bands.
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        list = &merged;
    }

    for (uint32_t index : *list) {
        const Shape& s = shapes_[index];
        // Bands are coarser than the box, so shapes that only share a band are skipped here.
        if (!((s.channels >> channel) & 1) || s.bottom <= y0 || s.top >= y1) continue;
        const double yo0 = std::max(y0, s.y0);
        const double yo1 = std::min(y1, s.y1);
        const float value = s.colour[channel];
        switch (s.kind) {
        case ShapeKind::Quad: {
            if (yo1 <= yo0) break;
            // The edges move linearly with y, so their position at the middle
            // of the covered part gives the covered area exactly (as long as
            // an edge stays inside one sample).
            const double ym = 0.5 * (yo0 + yo1) - s.y0;
            PaintSpan(s.x0 + s.slope0 * ym, s.x1 + s.slope1 * ym, value,
                      static_cast<float>((yo1 - yo0) / h), x0, pitch, count, out);
            break;
        }
        case ShapeKind::BarsY: {
            if (yo1 <= yo0) break;
            // The dark length inside the box sets the cover. With period 16 and a box from 4 to 12
            // below the shape's top, 8 - 4 = 4 units are dark, a cover of 0.5.
            const double dark =
                BarCumulative(yo1 - s.y0, s.period) - BarCumulative(yo0 - s.y0, s.period);
            PaintSpan(s.x0, s.x1, value, static_cast<float>(dark / h), x0, pitch, count, out);
            break;
        }
        case ShapeKind::BarsX:
            if (yo1 <= yo0) break;
            PaintBarsX(s, value, static_cast<float>((yo1 - yo0) / h), x0, pitch, count, out);
            break;
        case ShapeKind::GradientY: {
            if (yo1 <= yo0) break;
            // The value at the middle of the covered part is the exact average of a linear ramp.
            const double t = (0.5 * (yo0 + yo1) - s.y0) / (s.y1 - s.y0);
            const float v = static_cast<float>(value + (s.colour2[channel] - value) * t);
            PaintSpan(s.x0, s.x1, v, static_cast<float>((yo1 - yo0) / h), x0, pitch, count, out);
            break;
        }
        case ShapeKind::GradientX:
            if (yo1 <= yo0) break;
            PaintGradientX(s, channel, static_cast<float>((yo1 - yo0) / h), x0, pitch, count, out);
            break;
        case ShapeKind::SlantBottom:
            // Gets the unclipped box, without the yo1 test: y1 is the bottom at the left side
            // only, and a positive slope takes the shape below it.
            PaintSlantBottom(s, value, y0, y1, x0, pitch, count, out);
            break;
        case ShapeKind::Image:
            if (yo1 <= yo0) break;
            PaintImage(s, channel, y0, y1, x0, pitch, count, out);
            break;
        }
    }
}

// `cover` is the vertical share of the box; this adds the horizontal share at both ends. A span
// from 1.25 to 3.5 samples covers sample 1 by 0.75, sample 2 fully and sample 3 by 0.5, each times
// `cover`.
void Layer::PaintSpan(double left, double right, float value, float cover, double x0,
                      double pitch, int count, float* out) const {
    if (!(right > left) || !(cover > 0)) return;
    const double fl = (left - x0) / pitch;
    const double fr = (right - x0) / pitch;
    // Leaves before the int conversions below when the span misses the row.
    if (fr <= 0 || fl >= count) return;
    const int i0 = static_cast<int>(std::max(0.0, std::floor(fl)));
    const int i1 = static_cast<int>(std::min(static_cast<double>(count - 1), std::ceil(fr) - 1));
    if (i1 < i0) return;
    // Both ends fall in one sample, which must be blended once with the width between them: 2.25
    // to 2.75 gives 0.5.
    if (i0 == i1) {
        Blend(out[i0], value, cover * (std::min(fr, i0 + 1.0) - std::max(fl, static_cast<double>(i0))));
        return;
    }
    Blend(out[i0], value, cover * (i0 + 1.0 - std::max(fl, static_cast<double>(i0))));
    Blend(out[i1], value, cover * (std::min(fr, i1 + 1.0) - i1));
    if (cover >= 1.0f) {
        // Full cover needs no blend, so the value is written exactly. The end samples i0 and i1
        // are already done and stay outside the range.
        std::fill(out + i0 + 1, out + i1, value);
    } else {
        for (int i = i0 + 1; i < i1; ++i) out[i] += (value - out[i]) * cover;
    }
}

// Averages the bars under each sample, so a pitch too coarse to resolve them gives an even grey:
// at pitch 8 and period 8, a sample wholly inside the pattern is half dark wherever it starts.
void Layer::PaintBarsX(const Shape& s, float value, float cover, double x0, double pitch,
                       int count, float* out) const {
    const Span span = SamplesUnder(s.x0, s.x1, x0, pitch, count);
    const int i0 = span.first, i1 = span.last;
    for (int i = i0; i <= i1; ++i) {
        const double a = std::max(x0 + i * pitch, s.x0);
        const double b = std::min(x0 + (i + 1) * pitch, s.x1);
        if (b <= a) continue;
        const double dark = BarCumulative(b - s.x0, s.period) - BarCumulative(a - s.x0, s.period);
        // Divides by the full pitch, not by b - a, so a sample partly beyond the pattern keeps its
        // share of what lies below.
        Blend(out[i], value, cover * dark / pitch);
    }
}

void Layer::PaintGradientX(const Shape& s, int channel, float cover, double x0, double pitch,
                           int count, float* out) const {
    const Span span = SamplesUnder(s.x0, s.x1, x0, pitch, count);
    const int i0 = span.first, i1 = span.last;
    const float c0 = s.colour[channel];
    const float dc = s.colour2[channel] - c0;
    const double w = s.x1 - s.x0;
    for (int i = i0; i <= i1; ++i) {
        const double a = std::max(x0 + i * pitch, s.x0);
        const double b = std::min(x0 + (i + 1) * pitch, s.x1);
        if (b <= a) continue;
        // A linear ramp averages to its value at the middle of the interval.
        const float v = static_cast<float>(c0 + dc * ((0.5 * (a + b) - s.x0) / w));
        Blend(out[i], v, cover * (b - a) / pitch);
    }
}

void Layer::PaintSlantBottom(const Shape& s, float value, double y0, double y1, double x0,
                             double pitch, int count, float* out) const {
    const double h = y1 - y0;
    const double top = std::max(y0, s.y0);
    const Span span = SamplesUnder(s.x0, s.x1, x0, pitch, count);
    const int i0 = span.first, i1 = span.last;
    for (int i = i0; i <= i1; ++i) {
        const double a = std::max(x0 + i * pitch, s.x0);
        const double b = std::min(x0 + (i + 1) * pitch, s.x1);
        if (b <= a) continue;
        // Takes the edge height at the middle of the covered width. This is exact while the edge
        // stays within the box across the sample, and close to it otherwise.
        const double edge = s.y1 + s.slope1 * (0.5 * (a + b) - s.x0);
        // With the edge at 9285, a box from 9280 to 9288 is covered by 5 of 8 units. The result is
        // negative where the edge lies above the box.
        const double covered = std::min(y1, edge) - top;
        if (covered <= 0) continue;
        Blend(out[i], value, (covered / h) * (b - a) / pitch);
    }
}

void Layer::PaintImage(const Shape& s, int channel, double y0, double y1, double x0, double pitch,
                       int count, float* out) const {
    // An index that names no raster paints nothing, so the layers below stay visible.
    if (s.image < 0 || s.image >= static_cast<int>(rasters_.size())) return;
    const Raster& r = rasters_[s.image];
    if (r.width <= 0 || r.height <= 0) return;
    // A single plane serves all channels. Otherwise channels past the last plane reuse it: with
    // three planes, channel 3 reads plane 2.
    const int plane = r.planes == 1 ? 0 : std::min(channel, r.planes - 1);
    const double h = y1 - y0;
    const double psx = (s.x1 - s.x0) / r.width;
    const double psy = (s.y1 - s.y0) / r.height;
    const double yo0 = std::max(y0, s.y0);
    const double yo1 = std::min(y1, s.y1);
    const int r0 = std::clamp(static_cast<int>(std::floor((yo0 - s.y0) / psy)), 0, r.height - 1);
    // The last row is exclusive at its end and never before r0. With rows 8 units high, a box from
    // 12 to 28 below the top uses rows 1 to 3.
    const int r1 = std::clamp(static_cast<int>(std::ceil((yo1 - s.y0) / psy)) - 1, r0, r.height - 1);

    const Span span = SamplesUnder(s.x0, s.x1, x0, pitch, count);
    const int i0 = span.first, i1 = span.last;
    if (i1 < i0) return;
    const int c0 = std::clamp(static_cast<int>(std::floor((std::max(x0 + i0 * pitch, s.x0) - s.x0) / psx)), 0, r.width - 1);
    const int c1 = std::clamp(static_cast<int>(std::ceil((std::min(x0 + (i1 + 1) * pitch, s.x1) - s.x0) / psx)) - 1, c0, r.width - 1);

    // The rows under the box, each weighted by its share of the box height,
    // summed into one row of the needed columns, then as running sums (in
    // double: differences of large sums must keep 16-bit precision), so that
    // any stretch of columns integrates in constant time.
    // Per-thread scratch (see platform::PerThread).
    struct RowTag;
    struct CumTag;
    std::vector<float>& row = platform::PerThread<std::vector<float>, RowTag>();
    std::vector<double>& cum = platform::PerThread<std::vector<double>, CumTag>();
    const size_t columns = static_cast<size_t>(c1 - c0 + 1);
    row.assign(columns + 1, 0.0f);
    constexpr float kScale = 1.0f / 65535.0f;
    for (int ry = r0; ry <= r1; ++ry) {
        // In that example the weights are 0.25, 0.5 and 0.25. A box reaching past the picture
        // gives weights that sum to its vertical cover, not to 1.
        const double w = (std::min(yo1, s.y0 + (ry + 1) * psy) - std::max(yo0, s.y0 + ry * psy)) / h;
        if (w <= 0) continue;
        const float wf = static_cast<float>(w) * kScale;
        const uint16_t* src = r.Row(plane, ry) + c0;
        for (size_t k = 0; k < columns; ++k) row[k] += wf * src[k];
    }
    cum.resize(columns + 1);
    cum[0] = 0;
    for (size_t k = 0; k < columns; ++k) cum[k + 1] = cum[k] + row[k];
    // Integral of the row from column c0 to position u (in columns).
    const auto integral = [&](double u) {
        const double t = std::clamp(u - c0, 0.0, static_cast<double>(columns));
        // At the far end t equals `columns`; holding k at the last column then adds that column
        // whole instead of reading past the row.
        const size_t k = std::min(static_cast<size_t>(t), columns - 1);
        return cum[k] + row[k] * (t - static_cast<double>(k));
    };

    const double cover = (yo1 - yo0) / h;
    // Turns an integral in columns into a sample average: columns 4 units wide at pitch 8 give
    // 0.5, the mean of the two columns under a sample.
    const double perColumn = psx / pitch;
    const auto edgePixel = [&](int i) {
        const double a = std::max(x0 + i * pitch, s.x0);
        const double b = std::min(x0 + (i + 1) * pitch, s.x1);
        if (b <= a) return;
        // The picture integrated over the covered part of the sample, in
        // column widths; what lies under the rest shows through.
        const double sum = integral((b - s.x0) / psx) - integral((a - s.x0) / psx);
        const double aCover = cover * (b - a) / pitch;
        // The row weights already contain the vertical cover, so `sum` is not multiplied by it
        // again; only the old value is scaled, by the uncovered share.
        out[i] = static_cast<float>(out[i] * (1.0 - aCover) + sum * perColumn);
    };
    // Samples wholly inside the picture share their ends with their
    // neighbours: one running-sum lookup each.
    const int iA = static_cast<int>(std::max(static_cast<double>(i0), std::ceil((s.x0 - x0) / pitch)));
    // iA to iB are the samples with both edges inside the picture. At x0 = 0 and pitch 8, a
    // picture from 12 to 44 reaches samples 1 to 5, of which 2 to 4 are whole.
    const int iB = static_cast<int>(std::min(static_cast<double>(i1), std::floor((s.x1 - x0) / pitch) - 1));
    // A picture narrower than about two samples may hold no whole one; each sample is then treated
    // as an edge.
    if (iA > iB) {
        for (int i = i0; i <= i1; ++i) edgePixel(i);
        return;
    }
    for (int i = i0; i < iA; ++i) edgePixel(i);
    for (int i = iB + 1; i <= i1; ++i) edgePixel(i);
    const double step = pitch / psx;
    const double uStart = (x0 + iA * pitch - s.x0) / psx;
    const float keep = static_cast<float>(1.0 - cover);
    const float scale = static_cast<float>(perColumn);
    double left = integral(uStart);
    for (int i = iA; i <= iB; ++i) {
        // The position is worked out from uStart each time, so rounding does not build up along
        // the row.
        const double right = integral(uStart + (i - iA + 1) * step);
        out[i] = out[i] * keep + static_cast<float>(right - left) * scale;
        left = right;
    }
}

}  // namespace xtr::sim
