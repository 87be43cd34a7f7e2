// The kit's fit of a scan against the truth: levels (gain and offset) and
// the shift come out as they were made, for both ways of moving the planes;
// the channels of each pixel layout are read from their own bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "truth_fit.h"

namespace {

using xtrscan::Plane;

// A pattern that changes both ways, so that a shift shows.
double Pattern(double x, double y) {
    return 100 + 60 * std::sin(x * 0.31) * std::cos(y * 0.23) + 0.8 * x - 0.5 * y;
}

Plane Make(int w, int h, double gain, double offset, double dx, double dy) {
    Plane p;
    p.width = w;
    p.height = h;
    p.values.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.values[static_cast<size_t>(y) * w + x] = gain * Pattern(x + dx, y + dy) + offset;
    return p;
}

TEST(TruthFit, LevelsAndShiftAreFoundAsMade) {
    // fixed(x, y) = 1.5 * moved(x + 0.5, y - 0.25) + 12.
    const Plane moved = Make(80, 60, 1.0, 0.0, 0, 0);
    Plane fixed;
    fixed.width = 80;
    fixed.height = 60;
    fixed.values.resize(80 * 60);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            // The bilinear sample of `moved` at the shifted place: exactly
            // what a fit at that shift compares with.
            const double fx = x + 0.5, fy = y - 0.25;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            double v = 0;
            if (x0 >= 0 && y0 >= 0 && x0 + 1 < 80 && y0 + 1 < 60) {
                const double tx = fx - x0, ty = fy - y0;
                v = (1 - ty) * ((1 - tx) * moved.At(x0, y0) + tx * moved.At(x0 + 1, y0)) +
                    ty * ((1 - tx) * moved.At(x0, y0 + 1) + tx * moved.At(x0 + 1, y0 + 1));
            }
            fixed.values[static_cast<size_t>(y) * 80 + x] = 1.5 * v + 12;
        }
    }
    const xtrscan::LevelFit at = xtrscan::FitLevels(fixed, moved, 0.5, -0.25, 4);
    EXPECT_NEAR(at.gain, 1.5, 1e-9);
    EXPECT_NEAR(at.offset, 12, 1e-6);
    EXPECT_NEAR(at.correlation, 1, 1e-12);
    EXPECT_GT(at.Psnr(), 100);
    EXPECT_EQ(at.samples, static_cast<size_t>((80 - 8) * (60 - 8)));
    const xtrscan::LevelFit off = xtrscan::FitLevels(fixed, moved, 0, 0, 4);
    EXPECT_LT(off.correlation, at.correlation);
    EXPECT_LT(off.Psnr(), at.Psnr() - 10);

    for (auto score : {xtrscan::ByCorrelation, xtrscan::ByPsnr}) {
        const xtrscan::BestFit best = xtrscan::BestShift(fixed, moved, 8, 4, score);
        EXPECT_EQ(best.dx, 0.5);
        EXPECT_EQ(best.dy, -0.25);
        EXPECT_NEAR(best.fit.gain, 1.5, 1e-9);
    }
}

TEST(TruthFit, AFlatPlaneGivesNoFit) {
    const Plane flat = Make(20, 20, 0.0, 50.0, 0, 0);
    const Plane other = Make(20, 20, 1.0, 0.0, 0, 0);
    const xtrscan::LevelFit f = xtrscan::FitLevels(other, flat, 0, 0, 2);
    EXPECT_EQ(f.gain, 0);
    EXPECT_EQ(f.correlation, 0);
    EXPECT_EQ(f.Psnr(), 0);
}

TEST(TruthFit, ChannelsOfEachLayout) {
    struct Case {
        uint32_t bits;
        std::vector<uint8_t> line;  // two pixels (line art: one byte)
        int channel;
        double first, second;
    };
    const Case cases[] = {
        {1, {0x80}, 0, 1, 0},
        {8, {7, 200}, 0, 7, 200},
        {16, {0x34, 0x12, 0xFF, 0x00}, 0, 0x1234, 0xFF},
        {24, {1, 2, 3, 4, 5, 6}, 2, 3, 6},
        {48, {1, 0, 2, 0, 3, 1, 4, 0, 5, 0, 6, 2}, 2, 0x103, 0x206},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits));
        const Plane p = xtrscan::ChannelPlane(c.line.data(), static_cast<uint32_t>(c.line.size()), 2, 1, c.bits,
                                              c.channel);
        ASSERT_EQ(p.width, 2);
        EXPECT_EQ(p.At(0, 0), c.first);
        EXPECT_EQ(p.At(1, 0), c.second);
    }
}

}  // namespace
