// The dust cleaner on small pictures made here: a smooth colour gradient
// with texture, clear infrared, and defects that darken every channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dust_clean.h"

namespace {

using xtrscan::CleanDust;
using xtrscan::DustCleanSettings;

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> rgb, ir;
    uint16_t& At(uint32_t x, uint32_t y, int c) { return rgb[(size_t{y} * width + x) * 3 + c]; }
};

// A gradient with a fine ripple (so that a fill has detail to get wrong),
// and infrared at `irLevel` everywhere.
Picture Film(uint32_t width, uint32_t height, uint16_t irLevel = 60000) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(size_t{width} * height * 3);
    p.ir.assign(size_t{width} * height, irLevel);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            p.At(x, y, 0) = static_cast<uint16_t>(8000 + 600 * x + 200 * std::sin(0.7 * y));
            p.At(x, y, 1) = static_cast<uint16_t>(20000 + 300 * y);
            p.At(x, y, 2) = static_cast<uint16_t>(30000 + 150 * (x + y));
        }
    return p;
}

// A defect: the colour and the infrared of the pixels in the box drop to
// `transmittance` of what they were.
void Darken(Picture& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, double transmittance) {
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) p.At(x, y, c) = static_cast<uint16_t>(p.At(x, y, c) * transmittance);
            uint16_t& ir = p.ir[size_t{y} * p.width + x];
            ir = static_cast<uint16_t>(ir * transmittance);
        }
}

int Farthest(const Picture& a, const Picture& b, size_t pixel) {
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(a.rgb[pixel * 3 + c]) - int(b.rgb[pixel * 3 + c])));
    return d;
}

DustCleanSettings Small() {
    DustCleanSettings s;
    s.radius = 4;
    s.fillReach = 10;
    s.rimReach = 1;
    return s;
}

TEST(DustClean, FillsSpecksAndAScratchFromTheirSurroundingsAndTouchesNothingElse) {
    const Picture truth = Film(48, 40);
    struct Defect {
        uint32_t x0, y0, x1, y1;
        double transmittance;
    };
    const Defect defects[] = {
        {5, 5, 8, 8, 0.05},     // a speck
        {30, 10, 36, 15, 0.2},  // a larger one, less dark
        {20, 2, 21, 38, 0.3},   // a scratch one pixel wide, along the picture
        {40, 30, 41, 31, 0.5},  // a single half-dark pixel
    };
    Picture dirty = truth;
    for (const Defect& d : defects) Darken(dirty, d.x0, d.y0, d.x1, d.y1, d.transmittance);
    Picture cleaned = dirty;
    std::vector<uint8_t> mask;
    const size_t found = CleanDust(cleaned.width, cleaned.height, cleaned.rgb.data(), cleaned.ir.data(),
                                   Small(), &mask);
    size_t defectPixels = 0;
    for (const Defect& d : defects) defectPixels += size_t{d.x1 - d.x0} * (d.y1 - d.y0);
    EXPECT_EQ(found, defectPixels);
    for (size_t p = 0; p < mask.size(); ++p) {
        const bool damaged = Farthest(dirty, truth, p) > 0;
        EXPECT_EQ(mask[p] != 0, damaged) << "pixel " << p;
        if (damaged) {
            // Within 2 % of full scale of what lies underneath (the gradient
            // is smooth; the ripple is a few hundred counts).
            EXPECT_LT(Farthest(cleaned, truth, p), 1300) << "pixel " << p;
            EXPECT_GT(Farthest(dirty, truth, p), 5000) << "pixel " << p;
        } else {
            EXPECT_EQ(Farthest(cleaned, dirty, p), 0) << "pixel " << p;
        }
    }
}

// Dark areas wider than a defect can be, and pictures without defects,
// come out as they went in.
struct UntouchedCase {
    const char* name;
    uint32_t x0, y0, x1, y1;  // a darkened area
    double transmittance;
    uint16_t irLevel;
};

TEST(DustClean, LeavesWideDarkAreasAndCleanFilmAlone) {
    const UntouchedCase cases[] = {
        {"clear film", 0, 0, 0, 0, 1.0, 60000},
        {"the holder beside the frame", 0, 0, 16, 40, 0.0, 60000},
        {"a dark band wider than a defect", 10, 12, 48, 30, 0.3, 60000},
        {"infrared too weak to judge", 5, 5, 8, 8, 0.05, 3000},
    };
    for (const UntouchedCase& c : cases) {
        Picture p = Film(48, 40, c.irLevel);
        Darken(p, c.x0, c.y0, c.x1, c.y1, c.transmittance);
        const Picture before = p;
        EXPECT_EQ(CleanDust(p.width, p.height, p.rgb.data(), p.ir.data(), Small()), 0u) << c.name;
        EXPECT_EQ(p.rgb, before.rgb) << c.name;
    }
}

TEST(DustClean, ABandWithItsMarginGivesWhatTheWholePictureGives) {
    Picture whole = Film(40, 120);
    Darken(whole, 10, 55, 14, 60, 0.1);
    Darken(whole, 25, 20, 26, 110, 0.2);
    const DustCleanSettings s = xtrscan::DustCleanSettingsFor(300);
    Picture band = whole;
    CleanDust(whole.width, whole.height, whole.rgb.data(), whole.ir.data(), s);
    // Rows 50..70 with the margin on either side, cleaned on their own.
    const uint32_t margin = static_cast<uint32_t>(xtrscan::DustCleanMargin(s));
    const uint32_t a0 = 50 - std::min<uint32_t>(50, margin), a1 = std::min<uint32_t>(120, 70 + margin);
    std::vector<uint16_t> rgb(band.rgb.begin() + size_t{a0} * 40 * 3, band.rgb.begin() + size_t{a1} * 40 * 3);
    std::vector<uint16_t> ir(band.ir.begin() + size_t{a0} * 40, band.ir.begin() + size_t{a1} * 40);
    CleanDust(40, a1 - a0, rgb.data(), ir.data(), s);
    for (uint32_t y = 50; y < 70; ++y)
        for (uint32_t i = 0; i < 40 * 3; ++i)
            ASSERT_EQ(rgb[size_t{y - a0} * 120 + i], whole.rgb[size_t{y} * 120 + i]) << "row " << y;
}

TEST(DustClean, EmptyPicturesAndMissingPlanesCleanNothing) {
    Picture p = Film(4, 4);
    EXPECT_EQ(CleanDust(0, 4, p.rgb.data(), p.ir.data(), Small()), 0u);
    EXPECT_EQ(CleanDust(4, 0, p.rgb.data(), p.ir.data(), Small()), 0u);
    EXPECT_EQ(CleanDust(4, 4, nullptr, p.ir.data(), Small()), 0u);
    EXPECT_EQ(CleanDust(4, 4, p.rgb.data(), nullptr, Small()), 0u);
}

}  // namespace
