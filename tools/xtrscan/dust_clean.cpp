#include "dust_clean.h"

#include <algorithm>
#include <cmath>

namespace xtrscan {

namespace {

// The extreme (max or min) of `in` over windows of 2r + 1 samples centred on
// each sample, the window cut at the ends: van Herk / Gil-Werman, three
// comparisons a sample whatever r.
void SlidingExtreme(const uint16_t* in, size_t n, int r, bool max, uint16_t* out,
                    std::vector<uint16_t>& p, std::vector<uint16_t>& g, std::vector<uint16_t>& h) {
    const size_t k = 2 * static_cast<size_t>(r) + 1;
    const size_t len = n + 2 * static_cast<size_t>(r);
    const uint16_t neutral = max ? 0 : 65535;
    auto pick = [max](uint16_t a, uint16_t b) { return max ? std::max(a, b) : std::min(a, b); };
    p.assign(len, neutral);
    std::copy(in, in + n, p.begin() + r);
    g.resize(len);
    h.resize(len);
    for (size_t i = 0; i < len; ++i) g[i] = i % k == 0 ? p[i] : pick(g[i - 1], p[i]);
    for (size_t i = len; i-- > 0;) {
        const bool blockEnd = i + 1 == len || (i + 1) % k == 0;
        h[i] = blockEnd ? p[i] : pick(h[i + 1], p[i]);
    }
    for (size_t x = 0; x < n; ++x) out[x] = pick(h[x], g[x + k - 1]);
}

// The same over squares of 2r + 1 pixels: rows, then columns.
void SquareExtreme(const std::vector<uint16_t>& in, uint32_t width, uint32_t height, int r,
                   bool max, std::vector<uint16_t>& out) {
    out.resize(in.size());
    std::vector<uint16_t> p, g, h, column(height), filtered(height);
    for (uint32_t y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * width;
        SlidingExtreme(&in[at], width, r, max, &out[at], p, g, h);
    }
    for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t y = 0; y < height; ++y) column[y] = out[static_cast<size_t>(y) * width + x];
        SlidingExtreme(column.data(), height, r, max, filtered.data(), p, g, h);
        for (uint32_t y = 0; y < height; ++y) out[static_cast<size_t>(y) * width + x] = filtered[y];
    }
}

}  // namespace

DustCleanSettings DustCleanSettingsFor(unsigned dpi) {
    DustCleanSettings s;
    const double pixelsPerMm = std::max(1u, dpi) / 25.4;
    s.radius = static_cast<int>(std::ceil(0.5 * pixelsPerMm)) + 1;
    s.fillReach = 2 * s.radius + 2;
    // The sensor integrates a little more than one pixel along the scan
    // (the rows of a pair lie 8/4800 inch apart), so a defect's rim spreads
    // over more pixels at high resolutions.
    s.rimReach = 2 + static_cast<int>(std::ceil(8.0 * std::max(1u, dpi) / 4800.0));
    return s;
}

int DustCleanMargin(const DustCleanSettings& s) {
    return 2 * s.radius + s.rimReach + s.fillReach + 1;
}

size_t CleanDust(uint32_t width, uint32_t height, uint16_t* rgb, const uint16_t* ir,
                 const DustCleanSettings& settings, std::vector<uint8_t>* maskOut) {
    const size_t pixels = static_cast<size_t>(width) * height;
    if (maskOut) maskOut->assign(pixels, 0);
    if (pixels == 0 || rgb == nullptr || ir == nullptr) return 0;
    const int radius = std::max(1, settings.radius);

    // The reference: the closing of the infrared (the largest of each
    // square, then the smallest of those), which lifts every dark feature
    // narrower than the square to its surroundings and keeps wider ones.
    std::vector<uint16_t> plane(ir, ir + pixels), upper, reference;
    SquareExtreme(plane, width, height, radius, true, upper);
    SquareExtreme(upper, width, height, radius, false, reference);

    // Defect cores, then their rims.
    std::vector<uint16_t> core(pixels, 0);
    for (size_t i = 0; i < pixels; ++i)
        core[i] = reference[i] >= settings.minReference && ir[i] < settings.core * reference[i];
    std::vector<uint16_t> nearCore;
    SquareExtreme(core, width, height, std::max(0, settings.rimReach), true, nearCore);
    std::vector<uint8_t> mask(pixels, 0);
    size_t marked = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const bool rim = nearCore[i] != 0 && reference[i] >= settings.minReference &&
                         ir[i] < settings.rim * reference[i];
        mask[i] = core[i] != 0 || rim;
        marked += mask[i];
    }

    // Fill each marked pixel from the nearest unmarked pixel in each of eight
    // directions, weighted by the inverse square of the distance: across a
    // thin scratch the two sides dominate, inside a speck its whole rim
    // counts. Only unmarked pixels are read, so the order does not matter.
    static constexpr int kDirections[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                              {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    const int reach = std::max(1, settings.fillReach);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (!mask[i]) continue;
            double sum[3] = {0, 0, 0}, weights = 0;
            for (const auto& d : kDirections) {
                for (int step = 1; step <= reach; ++step) {
                    const int64_t sx = static_cast<int64_t>(x) + d[0] * step;
                    const int64_t sy = static_cast<int64_t>(y) + d[1] * step;
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height) break;
                    const size_t j = static_cast<size_t>(sy) * width + static_cast<size_t>(sx);
                    if (mask[j]) continue;
                    const double w = 1.0 / (static_cast<double>(step) * step * (d[0] * d[0] + d[1] * d[1]));
                    for (int c = 0; c < 3; ++c) sum[c] += w * rgb[j * 3 + c];
                    weights += w;
                    break;
                }
            }
            if (weights <= 0) continue;
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + c] = static_cast<uint16_t>(std::lround(std::clamp(sum[c] / weights, 0.0, 65535.0)));
        }
    }
    if (maskOut) *maskOut = std::move(mask);
    return marked;
}

}  // namespace xtrscan
