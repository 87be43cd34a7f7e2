// The shading arithmetic: trimmed column means, dark-line smoothing,
// coefficients and the identity table.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "calibration/shading_math.h"

namespace {

using namespace xtr::calibration;

TEST(AverageSamples, StridesTruncatesAndHandlesNoSamples) {
    const std::vector<uint16_t> v = {10, 99, 11, 99, 13, 99};
    EXPECT_EQ(AverageSamples(v.data(), 3, 2), 11);  // (10 + 11 + 13) / 3 = 11.33
    EXPECT_EQ(AverageSamples(v.data(), 0, 2), 0);
    EXPECT_EQ(MaxSample(v.data() + 1, 3, 2), 99);
    EXPECT_EQ(MaxSample(v.data(), 3, 2), 13);
    EXPECT_EQ(MaxSample(v.data(), 0, 2), 0);
}

TEST(SortSamples, BothDirections) {
    std::vector<uint16_t> v = {5, 1, 4, 1, 3};
    SortSamples(v.data(), 5, true);
    EXPECT_EQ(v, (std::vector<uint16_t>{1, 1, 3, 4, 5}));
    SortSamples(v.data(), 5, false);
    EXPECT_EQ(v, (std::vector<uint16_t>{5, 4, 3, 1, 1}));
}

// The trimmed windows against a plain sort: 32 dark lines average sorted
// positions 10..20, 50 white lines positions 5..15 of the descending sort.
TEST(ColumnMeans, TrimmedWindowsMatchAFullSort) {
    // 300 lines take the selection path, the others the sorting network.
    for (int32_t n : {32, 50, 80, 9, 3, 300}) {
        SCOPED_TRACE(n);
        // Two colour pixels, n lines, values scrambled per column.
        const int32_t pixels = 2;
        std::vector<uint16_t> lines(static_cast<size_t>(n) * pixels * 3);
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t s = 0; s < pixels * 3; ++s) {
                lines[static_cast<size_t>(j) * pixels * 3 + s] = static_cast<uint16_t>((j * 7919 + s * 104729) % 60000);
            }
        }
        std::vector<uint16_t> dark(pixels * 3), white(pixels * 3);
        DarkColumnMeans(lines.data(), pixels, n, pixels * 6, dark.data(), dark.data() + 1, dark.data() + 2, 3, 48);
        WhiteColumnMeans(lines.data(), pixels, n, pixels * 6, white.data(), white.data() + 1, white.data() + 2, 3, 48);
        for (int32_t s = 0; s < pixels * 3; ++s) {
            std::vector<uint16_t> col;
            for (int32_t j = 0; j < n; ++j) col.push_back(lines[static_cast<size_t>(j) * pixels * 3 + s]);
            std::sort(col.begin(), col.end());
            uint32_t sum = 0;
            for (int32_t k = n * 3 / 9; k < n * 6 / 9; ++k) sum += col[static_cast<size_t>(k)];
            EXPECT_EQ(dark[static_cast<size_t>(s)], sum / static_cast<uint32_t>(n * 6 / 9 - n * 3 / 9));
            std::reverse(col.begin(), col.end());
            sum = 0;
            for (int32_t k = n / 9; k < n * 3 / 9; ++k) sum += col[static_cast<size_t>(k)];
            EXPECT_EQ(white[static_cast<size_t>(s)], sum / static_cast<uint32_t>(n * 3 / 9 - n / 9));
        }
    }
}

TEST(ColumnMeans, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<uint16_t> column;  // one grey pixel, one value a line
        uint16_t dark, white;
    };
    const Case cases[] = {
        {"all equal", std::vector<uint16_t>(32, 1234), 1234, 1234},
        {"all zero white stores 0xFFFF", std::vector<uint16_t>(50, 0), 0, 0xFFFF},
        // Windows empty by the formula: the median serves.
        {"one line", {700}, 700, 700},
        {"two lines", {100, 300}, 100, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<int32_t>(c.column.size());
        uint16_t dark = 0xEEEE, white = 0xEEEE, g = 0, b = 0;
        DarkColumnMeans(c.column.data(), 1, n, 2, &dark, nullptr, nullptr, 1, 16);
        WhiteColumnMeans(c.column.data(), 1, n, 2, &white, &g, &b, 1, 16);
        EXPECT_EQ(dark, c.dark);
        EXPECT_EQ(white, c.white);
        EXPECT_EQ(g, white);  // one channel: the same mean to every output given
        EXPECT_EQ(b, white);
    }
}

TEST(SmoothDarkLine, ForwardMeanThresholdAndShrinkingWindow) {
    // window 4, threshold 10, adjust -5.
    const std::vector<uint16_t> src = {100, 104, 96, 100, 200, 100, 102};
    std::vector<uint16_t> dst(src.size(), 0);
    SmoothDarkLine(src.data(), dst.data(), 7, 4, 1, 1, 0, 10, -5);
    // i=0: mean(100,104,96,100)=100 -> 100-5.
    EXPECT_EQ(dst[0], 95);
    // i=1: mean(104,96,100,200)=125, |104-125|>10 -> keeps 104.
    EXPECT_EQ(dst[1], 99);
    // i=4: the outlier keeps itself.
    EXPECT_EQ(dst[4], 195);
    // i=5: window shrinks to 2: mean(100,102)=101.
    EXPECT_EQ(dst[5], 96);
    // The last sample is its own mean.
    EXPECT_EQ(dst[6], 97);
    // A level below a negative adjustment stays 0 instead of wrapping to
    // near 65535 (which would turn its column black); above 65535 it stays
    // 65535.
    const std::vector<uint16_t> low = {100, 65500};
    std::vector<uint16_t> clamped(2, 7);
    SmoothDarkLine(low.data(), clamped.data(), 1, 1, 1, 1, 0, 10, -256);
    EXPECT_EQ(clamped[0], 0);
    SmoothDarkLine(low.data() + 1, clamped.data() + 1, 1, 1, 1, 1, 0, 10, 100);
    EXPECT_EQ(clamped[1], 65535);
    // Stride and disabled copy.
    const std::vector<uint16_t> pairs = {10, 1, 30, 2};
    std::vector<uint16_t> out(4, 0);
    SmoothDarkLine(pairs.data(), out.data(), 2, 2, 2, 1, 0, 100, 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{20, 0, 30, 0}));
    SmoothDarkLine(pairs.data(), out.data(), 2, 2, 2, 0, 0, 100, 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{10, 0, 30, 0}));
}

TEST(ComputeShadingCoefficients, TargetsEqualWhiteAndSaturation) {
    CoefficientSettings settings;
    settings.target[0] = settings.target[1] = settings.target[2] = 0xFE00;
    settings.unit = 0x2000;
    struct Case {
        const char* name;
        uint16_t dark, white;
        bool whiteOnly;
        uint16_t expected;
    };
    const Case cases[] = {
        {"gain from white minus dark", 2000, 52000, false, static_cast<uint16_t>(0xFE00 * 8192.0 / 50000)},
        {"white only", 2000, 52000, true, static_cast<uint16_t>(0xFE00 * 8192.0 / 52000)},
        {"white equals dark: unit", 3000, 3000, false, 0x2000},
        {"dark above white: wraps to 0", 3001, 3000, false, 0},
        // 0xFE00 * 0x2000 / 4 does not fit 16 bits: saturates.
        {"nearly dark column saturates", 1000, 1004, false, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.fromWhiteOnly = c.whiteOnly;
        std::vector<uint16_t> t = {c.dark, c.white, c.dark, c.white, c.dark, c.white};
        ComputeShadingCoefficients(t.data(), t.data() + 2, t.data() + 4, 1, 6, 48, settings);
        EXPECT_EQ(t[1], c.expected);
        EXPECT_EQ(t[3], c.expected);
        EXPECT_EQ(t[5], c.expected);
    }
    // One channel: the red pair's difference serves all three.
    settings.fromWhiteOnly = false;
    std::vector<uint16_t> t = {2000, 52000, 0, 0, 0, 0};
    ComputeShadingCoefficients(t.data(), t.data() + 2, t.data() + 4, 1, 6, 16, settings);
    EXPECT_EQ(t[3], t[1]);
    EXPECT_EQ(t[5], t[1]);
    EXPECT_NE(t[1], 0);
}

// OpticalBlack 60,30: sets 0 and 5 average the red samples of pixels 59,
// 61, ..., 87 (15 pixels); other sets pixels 59 to 88.
TEST(OpticalBlackMean, SamplesEverySecondPixelInTheStaggeredSets) {
    const int32_t pixels = 200;
    std::vector<uint16_t> line(static_cast<size_t>(pixels) * 3, 0);
    // Red of pixel i holds i, green 1000 + i; so a mean names its pixels.
    for (int32_t i = 0; i < pixels; ++i) {
        line[static_cast<size_t>(i) * 3] = static_cast<uint16_t>(i);
        line[static_cast<size_t>(i) * 3 + 1] = static_cast<uint16_t>(1000 + i);
    }
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, 59, 30, true, 0), (59 + 87) / 2);     // 73
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, 59, 30, false, 0), (59 + 88) / 2);    // 73.5 -> 73
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, 59, 30, false, 1), 1000 + (59 + 88) / 2);
    // Counts that yield no sample measure the first pixel; a window past the
    // line's end is cut at the end.
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, 59, 1, true, 0), 59);
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, 59, 0, false, 0), 59);
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, 198, 30, false, 0), (198 + 199) / 2);
    EXPECT_EQ(OpticalBlackMean(line.data(), pixels, -1, 2, false, 0), 0);  // "OpticalBlack" 0: pixel 0
}

TEST(RepairIsolatedPixels, AnIsolatedLevelKeepsItsOwnMean) {
    const int32_t pixels = 8;
    const uint16_t unit = 0x2000;
    std::vector<uint16_t> table(static_cast<size_t>(pixels) * 6);
    std::vector<uint16_t> smoothed(static_cast<size_t>(pixels) * 3, 2000);
    std::vector<uint16_t> means(static_cast<size_t>(pixels) * 3, 2100);
    for (int32_t s = 0; s < pixels * 3; ++s) {
        table[2 * s] = 2000;
        table[2 * s + 1] = unit;  // gain 1: the corrected level is the level
    }
    // Pixel 4 red stands out from both neighbours; pixel 1 (too near the
    // edge) and pixel 6 blue (only one neighbour differs) do not qualify.
    for (int32_t i : {1, 4}) smoothed[static_cast<size_t>(i) * 3] = 3000;
    smoothed[static_cast<size_t>(5) * 3 + 2] = 2700;  // 700 above its left neighbour, equal to...
    smoothed[static_cast<size_t>(6) * 3 + 2] = 2700;  // ...its right one
    std::vector<uint16_t> before = table;
    RepairIsolatedPixels(table.data(), smoothed.data(), means.data(), pixels, 1, unit, -256);
    for (int32_t s = 0; s < pixels * 3; ++s) {
        const uint16_t expected = s == 4 * 3 ? 2100 - 256 : before[2 * s];
        EXPECT_EQ(table[2 * s], expected) << "sample " << s;
        EXPECT_EQ(table[2 * s + 1], unit);  // coefficients untouched
    }
    // At 4800 dpi the neighbours are two pixels away.
    table = before;
    smoothed.assign(smoothed.size(), 2000);
    smoothed[static_cast<size_t>(3) * 3] = 3000;
    smoothed[static_cast<size_t>(4) * 3] = 3000;  // next pixel alike: not isolated at step 1
    RepairIsolatedPixels(table.data(), smoothed.data(), means.data(), pixels, 1, unit, -256);
    EXPECT_EQ(table[2 * 9], 2000);
    RepairIsolatedPixels(table.data(), smoothed.data(), means.data(), pixels, 2, unit, -256);
    EXPECT_EQ(table[2 * 9], 2100 - 256);
}

TEST(FillIdentityShading, DarkZeroCoefficientUnit) {
    std::vector<uint16_t> t(12, 0xABCD);
    FillIdentityShading(t.data(), 12, 0x4000);
    for (size_t w = 0; w < t.size(); w += 2) {
        EXPECT_EQ(t[w], 0);
        EXPECT_EQ(t[w + 1], 0x4000);
    }
}

}  // namespace
