// Row sampling: box averages over the sample's area, shape by shape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sim/scene/chart.h"
#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"

namespace {

namespace g = xtr::sim::geometry;
namespace c = xtr::sim::chart;
using xtr::sim::Scene;

// Chart positions are given relative to the document's corner, while the row functions take scene
// coordinates, so chart tests add these two offsets first.
constexpr double kOx = g::kDocumentOriginX;
constexpr double kOy = g::kDocumentOriginY;

// Reads one box by asking for a one-sample row: the width doubles as the pitch, and y + h closes
// the box downwards. The result starts at -1, which no expected value here equals, so a call that
// writes nothing fails the caller's comparison.
float Sample(const Scene& s, int channel, double x, double y, double w, double h) {
    float v = -1;
    s.ReflectiveRow(channel, y, y + h, x, w, 1, &v);
    return v;
}

TEST(SceneRows, GlassPartsFromHome) {
    const Scene s;
    struct Case {
        const char* what;
        double x, y;
        float value;
    };
    // The first seven points are absolute scene coordinates and the last is relative to the
    // document. At y 2100 both strip and mark appear: x 400 must read 0.90 and x 20000 must read
    // 0.01, so the mark may not reach the strip's left end.
    const Case cases[] = {
        {"housing", 1000, 100, 0.05f},
        {"white sheet at the calibration position", 20000, 800, 1.0f},
        {"white sheet where a 1200-dpi calibration's last red row reads", 20000, 1550, 1.0f},
        {"start strip left of the side mark", 400, 2100, 0.90f},
        {"start strip above the lead mark", 20000, 1900, 0.90f},
        {"mark", 20000, 2100, 0.01f},
        {"lid backing before the document", 20000, 2800, 0.76f},
        {"chart paper", kOx + 100, kOy + 100, c::kPaper},
    };
    // The tight tolerance only holds if the 4 x 4 box lies wholly inside one part; a box touching
    // a neighbour would read a mix.
    for (const Case& k : cases)
        EXPECT_NEAR(Sample(s, xtr::sim::kGreen, k.x, k.y, 4, 4), k.value, 1e-6) << k.what;
}

TEST(SceneRows, SampleStraddlingAnEdgeIsTheAreaMix) {
    const Scene s;
    // The first fiducial's left edge at 480 and top edge at 480: a 20 x 20
    // box from (470, 470) is one quarter ink.
    const double x = kOx + c::kFiducialInset - 10, y = kOy + c::kFiducialInset - 10;
    // The box reaches 10 units past the corner in both directions, so ink covers 10 x 10 of its 20
    // x 20 units, or 100 / 400.
    EXPECT_NEAR(Sample(s, 0, x, y, 20, 20), 0.75f * c::kPaper + 0.25f * c::kInk, 1e-5);
    // Across a row of samples the edge falls inside sample 2 at 30 % of it.
    std::vector<float> row(5);
    // The row starts 23 units before the edge with a pitch of 10, so sample 2 spans -3 to +7
    // around it: 3 units of paper, then 7 of ink.
    s.ReflectiveRow(0, kOy + 600, kOy + 601, kOx + c::kFiducialInset - 23, 10, 5, row.data());
    EXPECT_FLOAT_EQ(row[0], c::kPaper);
    EXPECT_FLOAT_EQ(row[1], c::kPaper);
    EXPECT_NEAR(row[2], 0.3f * c::kPaper + 0.7f * c::kInk, 1e-5);
    EXPECT_FLOAT_EQ(row[3], c::kInk);
}

TEST(SceneRows, SlantedEdgeMovesWithY) {
    const Scene s;
    // Right edge of the leaning square at x1 + kSlant * (y - y0).
    const double x1 = kOx + c::kSlantXEdgeX + c::kSlantSize;
    for (double dy : {100.0, 2000.0, 6000.0}) {
        const double edge = x1 + c::kSlant * dy;
        const double y = kOy + c::kSlantXEdgeY + dy;
        EXPECT_NEAR(Sample(s, 1, edge - 2, y, 1, 1), c::kInk, 1e-6) << dy;
        EXPECT_NEAR(Sample(s, 1, edge + 1, y, 1, 1), c::kPaper, 1e-6) << dy;
        // Centred on the edge, the box is half ink and half paper. It is only 1e-3 high so that
        // the slant hardly shifts the edge within it.
        EXPECT_NEAR(Sample(s, 1, edge - 0.5, y, 1, 1e-3), 0.5f * (c::kInk + c::kPaper), 1e-3) << dy;
    }
    // Bottom edge of the other square at y1 - kSlant * (x - x0).
    const double y1 = kOy + c::kSlantYEdgeY + c::kSlantSize;
    const double dx = 4000;
    const double x = kOx + c::kSlantYEdgeX + dx;
    // This edge rises as x grows, hence the minus sign. The probes below keep 2 units clear of it,
    // leaving room for the slope across their 1-unit width.
    const double bottom = y1 - c::kSlant * dx;
    EXPECT_NEAR(Sample(s, 1, x, bottom - 3, 1, 1), c::kInk, 1e-3);
    EXPECT_NEAR(Sample(s, 1, x, bottom + 2, 1, 1), c::kPaper, 1e-3);
}

TEST(SceneRows, BarsResolveAtHalfPeriodAndAverageOverAPeriod) {
    const Scene s;
    for (int gIndex = 0; gIndex < c::kBarGroups; ++gIndex) {
        const double period = c::kBarPeriods[gIndex];
        const double x0 = kOx + c::kBarsX + gIndex * c::kBarsPitch;
        // Vertical bars sampled at half a period, aligned: ink, paper, ink ...
        std::vector<float> row(8);
        // Eight samples of half a period cover four periods. The row must start exactly at the
        // group's left edge, or each box would mix ink and paper.
        s.ReflectiveRow(2, kOy + c::kBarsXY + 10, kOy + c::kBarsXY + 11, x0, period / 2, 8, row.data());
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(row[i], i % 2 == 0 ? c::kInk : c::kPaper, 1e-6) << period << " " << i;
        // Sampled at a whole period (any phase) they average out.
        s.ReflectiveRow(2, kOy + c::kBarsXY + 10, kOy + c::kBarsXY + 11, x0 + period / 3, period, 4, row.data());
        // Starting a third of a period in, a box holds the last 1/6 of one bar and the first 1/3
        // of the next: half ink at this phase too.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(row[i], 0.5f * (c::kInk + c::kPaper), 1e-5);
        // Horizontal bars: a box of half a period in y.
        const double y0 = kOy + c::kBarsYY;
        EXPECT_NEAR(Sample(s, 2, x0 + 100, y0, 4, period / 2), c::kInk, 1e-6);
        EXPECT_NEAR(Sample(s, 2, x0 + 100, y0 + period / 2, 4, period / 2), c::kPaper, 1e-6);
        // From 1/4 to 5/4 of a period, the box takes a quarter period of ink from each of two
        // bars, again half in total.
        EXPECT_NEAR(Sample(s, 2, x0 + 100, y0 + period / 4, 4, period), 0.5f * (c::kInk + c::kPaper), 1e-5);
    }
}

TEST(SceneRows, GreyRampIsLinear) {
    const Scene s;
    const double y = kOy + c::kRampY0 + 100;
    for (double t : {0.1, 0.25, 0.5, 0.9}) {
        const double x = kOx + c::kRampX0 + t * (c::kRampX1 - c::kRampX0);
        // The 8-unit box is centred on x, and the mean of a linear ramp over a box equals its
        // value at the centre. At t = 0.25 that is a quarter of the way from kRampFrom to kRampTo.
        // This needs the whole box inside the ramp, so t stays away from 0 and 1.
        EXPECT_NEAR(Sample(s, 0, x - 4, y, 8, 8), c::kRampFrom + t * (c::kRampTo - c::kRampFrom), 1e-5);
    }
}

TEST(SceneRows, InterleavedRowsMatchTheChannelRows) {
    const Scene s;
    const int n = 300;
    std::vector<float> rgb(3 * n), plane(n);
    const double y = kOy + c::kPatchY + 1000, x0 = kOx, pitch = 61.5;
    s.ReflectiveRowRgb(y, y + 16, x0, pitch, n, rgb.data());
    for (int ch = 0; ch < 3; ++ch) {
        s.ReflectiveRow(ch, y, y + 16, x0, pitch, n, plane.data());
        // The comparison is exact, so the interleaved and single-channel paths must yield
        // identical floats, not merely close ones. A change to the arithmetic of one has to be
        // matched in the other.
        for (int i = 0; i < n; ++i) ASSERT_EQ(rgb[3 * i + ch], plane[i]) << ch << " " << i;
    }
    std::vector<float> rgbi(4 * n);
    const double fy = g::kFilmOriginY + 3000;
    s.TransmissiveRowRgbi(fy, fy + 4, g::kFilmOriginX, 4, n, rgbi.data());
    for (int ch = 0; ch < 4; ++ch) {
        s.TransmissiveRow(ch, fy, fy + 4, g::kFilmOriginX, 4, n, plane.data());
        for (int i = 0; i < n; ++i) ASSERT_EQ(rgbi[4 * i + ch], plane[i]) << ch << " " << i;
    }
}

TEST(SceneRows, BadArgumentsWriteNothingOrBackground) {
    const Scene s;
    // The rejected calls below share this buffer, and -7 marks it as untouched: a write by one of
    // them shows up in the check after the last.
    std::vector<float> row(4, -7.0f);
    s.ReflectiveRow(3, 5000, 5001, 0, 1, 4, row.data());  // no infrared on the glass
    s.ReflectiveRow(-1, 5000, 5001, 0, 1, 4, row.data());
    s.ReflectiveRow(0, 5000, 5001, 0, 1, 0, row.data());
    s.ReflectiveRow(0, 5000, 5001, 0, 1, -3, row.data());
    s.ReflectiveRow(0, 5000, 5001, 0, 1, 4, nullptr);
    // Film has a fourth channel, infrared, so the first invalid index is 4 here but 3 on the
    // glass.
    s.TransmissiveRow(4, 5000, 5001, 0, 1, 4, row.data());
    for (float v : row) EXPECT_EQ(v, -7.0f);
    // Degenerate boxes: a zero or NaN pitch gives the plain background, an
    // empty y box a thin one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.ReflectiveRow(1, 800, 801, 20000, 0, 4, row.data());
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
    s.ReflectiveRow(1, 800, 801, 20000, nan, 4, row.data());
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
    // Top and bottom coincide, so there is no area to average over; the result must still be the
    // white sheet found at this position.
    s.ReflectiveRow(1, 800, 800, 20000, 4, 4, row.data());
    for (float v : row) EXPECT_FLOAT_EQ(v, 1.0f);
    s.ReflectiveRow(1, nan, 800, 20000, 4, 4, row.data());
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
    // Shapes far from the samples, in units of a tiny pitch, are out of any
    // int's range; they must simply be missed (the sanitizers watch the
    // conversions).
    const double y = g::kDocumentOriginY + c::kBarsXY + 10;
    // Dividing a distance of 1e300 by a pitch of 1e-200 would give 1e500, beyond even a double, so
    // positions in sample units can become infinite. The expected 0.76 is the lid backing; the
    // next call repeats this with the opposite sign.
    s.ReflectiveRow(1, y, y + 1, 1e300, 1e-200, 4, row.data());
    for (float v : row) EXPECT_FLOAT_EQ(v, 0.76f);
    s.ReflectiveRow(1, y, y + 1, -1e300, 1e-200, 4, row.data());
    for (float v : row) EXPECT_FLOAT_EQ(v, 0.76f);
}

TEST(SceneTransparency, HolderLightWindowAndOpening) {
    const Scene s;
    struct Case {
        const char* what;
        double x, y;
        float value;
    };
    const double ox = g::kFilmOriginX, oy = g::kFilmOriginY;
    // The light window's upper edge is not level: at y 4996 light passes at x 30000 but the holder
    // blocks it at x 20000, where the window is open by y 5200. Points in the frame are fractions
    // of its size and so move with it.
    const Case cases[] = {
        {"holder at home", 20000, 100, 0.0f},
        {"light window at the film white position", 20000, 5200, 1.0f},
        {"holder between light window and opening", 20000, 7000, 0.0f},
        {"light window's left end at a still line's blue row", 10000, 4900, 1.0f},
        {"light window's right end at a still line's green row", 30000, 4996, 1.0f},
        {"holder above the light window's middle", 20000, 4996, 0.0f},
        {"holder left of the opening", ox - 10, oy + 20000, 0.0f},
        {"opening below the built-in frame", ox + 100, oy + 20000, 1.0f},
        {"built-in frame's black door", ox + 0.33 * g::kBuiltInFrameWidth, oy + 0.55 * g::kBuiltInFrameLength, 0.05f},
    };
    for (const Case& k : cases) {
        // Reset for each case, so a call that writes nothing cannot pass on the previous case's
        // value.
        float v = -1;
        s.TransmissiveRow(xtr::sim::kRed, k.y, k.y + 2, k.x, 2, 1, &v);
        EXPECT_NEAR(v, k.value, 1e-5) << k.what;
    }
}

}  // namespace
