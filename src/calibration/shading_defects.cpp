#include "calibration/shading_defects.h"

#include <algorithm>

namespace xtr::calibration {
namespace {

constexpr uint32_t kPixelWords = 6;
// Neighbours on each side (of the same parity) that make the local level.
constexpr int32_t kReach = 6;
// A coefficient more than 20 % above the local level is a pixel giving less
// than five sixths of its neighbours' response (good pixels spread by 2 %:
// that is ten times as far); one under 80 % of it a pixel whose dark level
// or response is far out the other way. Shading alone would correct a
// pixel just beyond the limit, but not where a table is averaged over the
// pixels of an output column (the scans at 600 dpi and below).
constexpr double kHighCoefficient = 1.20;
constexpr double kLowCoefficient = 0.80;
// A dark level this far above the local one (output counts of 65535) is a
// hot pixel; the dark signal of good pixels varies by a few hundred.
constexpr int32_t kHotDark = 1000;

uint16_t Median(std::vector<uint16_t>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

ShadingDefects FindShadingDefects(const uint16_t* table, uint32_t pixels, uint32_t phases) {
    ShadingDefects out;
    if (table == nullptr || pixels < 3 || phases < 1) return out;
    std::vector<uint16_t> darks, coefficients;
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t p = 0; p < pixels; ++p) {
            darks.clear();
            coefficients.clear();
            for (int32_t k = -kReach; k <= kReach; ++k) {
                if (k == 0) continue;
                const int64_t q = int64_t{p} + int64_t{k} * phases;
                if (q < 0 || q >= pixels) continue;
                darks.push_back(table[static_cast<size_t>(q) * kPixelWords + 2 * c]);
                coefficients.push_back(table[static_cast<size_t>(q) * kPixelWords + 2 * c + 1]);
            }
            if (darks.size() < 4) continue;
            const int32_t dark = table[size_t{p} * kPixelWords + 2 * c];
            const double coefficient = table[size_t{p} * kPixelWords + 2 * c + 1];
            const double level = Median(coefficients);
            const int32_t darkLevel = Median(darks);
            if (level <= 0) continue;
            if (coefficient > kHighCoefficient * level || coefficient < kLowCoefficient * level ||
                dark > darkLevel + kHotDark) {
                out.pixels[c].push_back(p);
            }
        }
    }
    return out;
}

}  // namespace xtr::calibration
