// The start strip's marks must lead the driver's start-position search to
// the offsets the rest of the geometry is built on (1664 and 880). The search
// below is the driver's edge search, run on search images sampled from the
// scene under both sampling conventions the sensor model may use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"

namespace {

namespace g = xtr::sim::geometry;

constexpr int kWidth = 2552;   // (40832 * 600 / 4800) / 2
constexpr int kHeight = 125;   // 1000 * 600 / 4800

struct Image {
    std::vector<uint8_t> p = std::vector<uint8_t>(size_t{kWidth} * kHeight);
    uint8_t at(int x, int y) const { return p[size_t(y) * kWidth + x]; }
};

// Lead row or side column as the driver's search finds it; -1 when it fails.
int SearchLead(const Image& img) {
    long sum = 0;
    int hits = 0;
    for (int x = 300; x < kWidth; ++x) {
        int best = 0, found = 0;
        for (int y = 1; y < kHeight - 40; ++y) {
            const int drop = int(img.at(x, y)) - int(img.at(x, y + 1));
            if (drop > best) {
                best = drop;
                int dark = 0;
                for (int k = 0; k < 40 && dark <= 20; ++k)
                    if (img.at(x, y + k) <= 70) ++dark;
                if (dark > 20) found = y;
            }
            if (best > 30) break;
        }
        if (found > 0) {
            sum += found;
            ++hits;
        }
    }
    if (hits < 10 || sum / hits < 10) return -1;
    return int(sum / hits);
}

int SearchSide(const Image& img, int lead) {
    long sum = 0;
    int hits = 0;
    for (int y = lead + 20; y < std::min(lead + 45, kHeight); ++y) {
        int best = 0, found = 0;
        for (int x = 30; x < kWidth - 1 && x < 200; ++x) {
            const int drop = int(img.at(x, y)) - int(img.at(x + 1, y));
            if (drop > best) {
                best = drop;
                int dark = 0;
                for (int k = 0; k < 40 && dark <= 20; ++k)
                    if (img.at(x + k, y) <= 70) ++dark;
                if (dark > 20) found = x;
            }
            if (best > 30) break;
        }
        if (found > 0) {
            sum += found;
            ++hits;
        }
    }
    if (hits < 10 || sum / hits < 10) return -1;
    return int(sum / hits);
}

struct SearchCase {
    const char* name;
    float black;   // 8-bit level of reflectance 0
    float gain;    // 8-bit levels per unit reflectance
    double shift;  // carriage travel before the first line beyond the derived ramp, units
};

class StartStripSearch : public ::testing::TestWithParam<SearchCase> {};

// The search runs at 600 dpi in a binned mode: a sample is the green even
// row's (+96) over a line of travel, 8 units, and 8 units along the sensor
// from the window base.
TEST_P(StartStripSearch, FindsLead1664AndSide880) {
    const SearchCase& c = GetParam();
    const xtr::sim::Scene scene;
    Image img;
    std::vector<float> a(kWidth);
    for (int n = 0; n < kHeight; ++n) {
        const double y = g::kSearchLine0Y + c.shift + n * g::kSearchPitch;
        scene.ReflectiveRow(xtr::sim::kGreen, y, y + 8, g::kWindowBaseX, 8, kWidth, a.data());
        for (int i = 0; i < kWidth; ++i)
            img.p[size_t(n) * kWidth + i] =
                uint8_t(std::clamp(c.black + c.gain * a[i], 0.0f, 255.0f));
    }
    const int lead = SearchLead(img);
    ASSERT_GT(lead, 0);
    const int side = SearchSide(img, lead);
    ASSERT_GT(side, 0);
    EXPECT_EQ(lead * 8 + int(g::kReflectiveStartY), g::kLeadEdgeOffset);
    EXPECT_EQ(side * 8, g::kSideEdgeOffset);
}

// Gains per unit reflectance as the model's search scan gives them: about
// 340 with a warm lamp at the middle of the line, down to about 120 with a
// cold lamp (half brightness) at the line's ends (fall-off 0.75), up to 400
// with a bright pixel. The white sheet (1.0) and the strip (0.90) then both
// clip or differ by too little to stop the search (at most 0.1 x 244 below
// clipping), wherever the sheet ends in the image. The shifts cover a ramp that differs by a few quarter steps
// from the one derived.
INSTANTIATE_TEST_SUITE_P(
    StripContrastAndRamp, StartStripSearch,
    ::testing::Values(SearchCase{"Nominal", 11, 340, 0},
                      SearchCase{"ColdLampAtTheEnds", 11, 120, 0},
                      SearchCase{"BrightPixel", 11, 400, 0},
                      SearchCase{"RampTwoUnitsShort", 11, 340, -2.0},
                      SearchCase{"RampTwoUnitsLong", 11, 340, 2.0},
                      SearchCase{"BrightRampLong", 11, 400, 2.5},
                      SearchCase{"ColdRampShort", 11, 120, -2.0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace

namespace {

// The lamp detection (SetLamp 0xFF) with the film lamp: 280 colour lines at
// 300 dpi from 2400 (after a 244-unit ramp and feed), 850 pixels from window
// pixel 900, raw rows (red +192, green +96, blue 0; binned: 24-unit boxes).
// After a per-channel stretch the window (lines 150..159, columns 405..444)
// must be bright and the surround's extreme samples dark on average.
struct DetectCase {
    const char* name;
    float black;
    float gain;
};

class LampDetection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(LampDetection, FilmLampShowsABrightWindowInADarkSurround) {
    const DetectCase& c = GetParam();
    const xtr::sim::Scene scene;
    constexpr int kW = 850, kH = 280;
    const double rowOffset[3] = {192, 96, 0};
    std::vector<uint8_t> img[3];
    std::vector<float> row(kW);
    for (int ch = 0; ch < 3; ++ch) {
        img[ch].resize(size_t{kW} * kH);
        for (int n = 0; n < kH; ++n) {
            const double y = 2400 + 244 + 16.0 * n + rowOffset[ch];
            scene.TransmissiveRow(ch, y, y + 24, g::kWindowBaseX + 900 * 16, 16, kW, row.data());
            for (int i = 0; i < kW; ++i)
                img[ch][size_t(n) * kW + i] = uint8_t(std::clamp(c.black + c.gain * row[i], 0.0f, 255.0f));
        }
        uint8_t lo = 255, hi = 0;
        for (uint8_t v : img[ch]) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        int mx = hi < 30 ? 255 : hi, mn = lo > 128 ? 0 : lo;
        if (mx - mn < 20) mx = 255, mn = 0;
        for (uint8_t& v : img[ch]) v = uint8_t(std::min(255.0, 255.0 / (mx - mn) * (v - mn)));
    }
    const int shift[3] = {0, 5, 10};
    for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        int n = 0;
        for (int y = 150; y <= 159; ++y)
            for (int x = 405; x <= 444; ++x, ++n) sum += img[ch][size_t(y + shift[ch]) * kW + x];
        EXPECT_GT(sum / n, 100) << "window, channel " << ch;
        sum = 0;
        n = 0;
        for (int y = 11; y <= kH - 11 - shift[ch]; ++y)
            for (int x = 101; x <= 749; ++x) {
                const uint8_t v = img[ch][size_t(y + shift[ch]) * kW + x];
                if (v < 30 || v > 250) sum += v, ++n;
            }
        ASSERT_GT(n, 0);
        EXPECT_LT(sum / n, 30) << "surround, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(BlackLevels, LampDetection,
                         ::testing::Values(DetectCase{"LowBlack", 10, 2000},
                                           DetectCase{"BlackNearTheStretchLimit", 120, 2000}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
