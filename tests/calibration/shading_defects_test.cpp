// Sensor defects as the calibration table shows them: dead, weak and hot
// pixels are found per colour, good pixels (a few per cent of response
// spread, the even/odd register step of a full-resolution table) are not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "calibration/shading_defects.h"

namespace {

using xtr::calibration::FindShadingDefects;

constexpr uint32_t kPixels = 64;

// A flat table: dark 2000, coefficient 16000 in every colour, with a few
// per cent of spread; `step` adds the odd register's gain step to odd pixels.
std::vector<uint16_t> FlatTable(double step = 0) {
    std::vector<uint16_t> t(kPixels * 6);
    for (uint32_t p = 0; p < kPixels; ++p) {
        const double spread = 1.0 + 0.02 * (static_cast<int>((p * 7) % 5) - 2) / 2.0;
        for (int c = 0; c < 3; ++c) {
            t[p * 6 + 2 * c] = static_cast<uint16_t>(2000 + (p * 13) % 60);
            t[p * 6 + 2 * c + 1] = static_cast<uint16_t>(16000 * spread * ((p & 1) ? 1.0 + step : 1.0));
        }
    }
    return t;
}

TEST(ShadingDefects, FindsDeadWeakAndHotPixelsPerColour) {
    struct Case {
        const char* name;
        uint32_t pixel;
        int colour;
        int word;  // 0 dark, 1 coefficient
        uint16_t value;
        bool defect;
    } const cases[] = {
        {"dead: no white above the dark gives coefficient 0", 20, 0, 1, 0, true},
        {"dead: coefficient at its ceiling", 21, 1, 1, 65535, true},
        {"weak: 55 % response", 30, 2, 1, 29000, true},
        {"weak: 80 % response", 31, 0, 1, 20000, true},
        {"hot: dark 3000 counts above", 40, 1, 0, 5000, true},
        {"good: 8 % more response", 10, 0, 1, 14800, false},
        {"good: dark 400 above", 11, 2, 0, 2400, false},
        {"first pixel, weak", 0, 1, 1, 30000, true},
        {"last pixel, hot", kPixels - 1, 2, 0, 9000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> t = FlatTable();
        t[c.pixel * 6 + 2 * c.colour + c.word] = c.value;
        const auto d = FindShadingDefects(t.data(), kPixels, 1);
        for (int colour = 0; colour < 3; ++colour) {
            const bool found = !d.pixels[colour].empty() && d.pixels[colour][0] == c.pixel;
            EXPECT_EQ(found, c.defect && colour == c.colour) << "colour " << colour;
            EXPECT_LE(d.pixels[colour].size(), colour == c.colour && c.defect ? 1u : 0u) << "colour " << colour;
        }
    }
}

// A full-resolution table alternates between the two read-out registers:
// compared with its own parity a good pixel stays good, a weak one is found.
TEST(ShadingDefects, FullResolutionTablesCompareEachParityWithItself) {
    std::vector<uint16_t> t = FlatTable(0.25);
    auto d = FindShadingDefects(t.data(), kPixels, 2);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(d.pixels[c].empty()) << "colour " << c;
    // Without the parity the register step itself looks like defects.
    d = FindShadingDefects(t.data(), kPixels, 1);
    EXPECT_FALSE(d.pixels[0].empty());

    t = FlatTable(0.25);
    t[33 * 6 + 1] = static_cast<uint16_t>(t[33 * 6 + 1] * 1.6);
    d = FindShadingDefects(t.data(), kPixels, 2);
    EXPECT_EQ(d.pixels[0], std::vector<uint32_t>{33});
}

TEST(ShadingDefects, TooSmallOrMissingTablesFindNothing) {
    std::vector<uint16_t> t = FlatTable();
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(FindShadingDefects(nullptr, kPixels, 1).pixels[c].empty());
        EXPECT_TRUE(FindShadingDefects(t.data(), 2, 1).pixels[c].empty());
        EXPECT_TRUE(FindShadingDefects(t.data(), kPixels, 0).pixels[c].empty());
    }
}

}  // namespace
