// Colour negative film (`film=negative`): the mask in the rebate, the
// layers' curves, the cross-absorption, grain, and the truth being the
// positive the film records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/scene/chart.h"
#include "sim/scene/geometry.h"
#include "sim/scene/negative.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"

namespace {

namespace n = xtr::sim::negative;
namespace g = xtr::sim::geometry;
using xtr::sim::Scene;
using xtr::sim::SceneOptions;

class NegativeFilm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scene_ = new Scene;
        SceneOptions o;
        o.film = "negative";
        std::string error;
        ASSERT_TRUE(scene_->Load(o, error)) << error;
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }
    // Mean of `channel` over a square of `side` units centred at (x, y),
    // sampled at 4-unit boxes: film transmittance or the recorded positive.
    static double Mean(bool positive, int channel, double x, double y, double side) {
        const int count = static_cast<int>(side / 4);
        std::vector<float> row(static_cast<size_t>(count));
        double sum = 0;
        for (int j = 0; j < count; ++j) {
            const double y0 = y - side / 2 + 4 * j;
            if (positive)
                scene_->FilmPositiveRow(channel, y0, y0 + 4, x - side / 2, 4, count, row.data());
            else
                scene_->TransmissiveRow(channel, y0, y0 + 4, x - side / 2, 4, count, row.data());
            for (float v : row) sum += v;
        }
        return sum / (double(count) * count);
    }
    static Scene* scene_;
};
Scene* NegativeFilm::scene_ = nullptr;

// The rebate (between frames, beside them) is base plus fog: orange, the
// same everywhere, and what the model's unexposed film transmits; the
// perforations pass all light; the truth there is black (nothing exposed).
TEST_F(NegativeFilm, TheRebateIsOrangeBaseAndItsTruthBlack) {
    double base[3];
    n::BaseTransmittance(base);
    EXPECT_GT(base[0], base[1] * 1.5) << "the mask takes more green than red";
    EXPECT_GT(base[1], base[2] * 1.3) << "and more blue than green";
    EXPECT_GT(base[2], 0.05) << "but leaves blue measurable";
    const double gapY = n::FrameY(0) + n::kFrameLength + 189;
    const double beside = n::FrameX(0) + n::kFrameWidth + 66;
    struct Spot {
        double x, y;
    } spots[] = {{n::FrameX(0) + 2000, gapY},
                 {n::FrameX(3) + 1000, n::FrameY(3) + n::kFrameLength + 189},
                 {n::FrameX(6) + 3000, n::FrameY(6) + n::kFrameLength + 189},
                 {beside, n::FrameY(0) + 3000}};
    for (const Spot& s : spots)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(Mean(false, c, s.x, s.y, 64), base[c], 1e-3) << s.x << "," << s.y << " channel " << c;
            EXPECT_EQ(Mean(true, c, s.x, s.y, 64), 0.0);
        }
    // A perforation: the strip's left one lies in the opening's first 293 units.
    const double holeX = g::kFilmOriginX + 140, holeY = g::kFilmOriginY + n::kPerforationPitch / 4 + 187;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(Mean(false, c, holeX, holeY, 64), 1.0, 1e-3);
    // The film is clear to infrared.
    EXPECT_NEAR(Mean(false, xtr::sim::kInfrared, n::FrameX(1) + 2000, n::FrameY(1) + 3000, 64), 1.0, 1e-3);
}

// Each layer's density rises with exposure all the way; slowly in the toe,
// about its gamma in the straight part, slowly again in the shoulder.
TEST_F(NegativeFilm, EachLayersCurveIsMonotonicWithToeAndShoulder) {
    for (int layer = 0; layer < 3; ++layer) {
        double previous = n::DyeDensity(layer, 0);
        EXPECT_EQ(previous, 0.0);
        for (double log = -5; log <= 3; log += 0.01) {
            const double d = n::DyeDensity(layer, std::pow(10.0, log));
            ASSERT_GT(d, previous) << "layer " << layer << " at log exposure " << log;
            previous = d;
        }
        const auto slope = [layer](double log) {
            return (n::DyeDensity(layer, std::pow(10.0, log + 0.05)) -
                    n::DyeDensity(layer, std::pow(10.0, log - 0.05))) / 0.1;
        };
        const double straight = slope(-1);
        EXPECT_GT(straight, 0.55) << layer;
        EXPECT_LT(straight, 0.75) << layer;
        EXPECT_LT(slope(-2.6), straight / 2) << "toe of layer " << layer;
        EXPECT_LT(slope(2.5), straight / 2) << "shoulder of layer " << layer;
    }
    // The layers differ: the same light makes other densities.
    EXPECT_NE(n::DyeDensity(0, 0.18), n::DyeDensity(1, 0.18));
    EXPECT_NE(n::DyeDensity(1, 0.18), n::DyeDensity(2, 0.18));
}

// A dye absorbs in the other channels too: more magenta (green light)
// darkens blue and red a little, not only green; the mask takes most of it.
TEST_F(NegativeFilm, DyesAbsorbTheOtherChannelsLight) {
    const double none[3] = {0, 0, 0};
    const double dark[3] = {0.18, 0.0, 0.18}, green[3] = {0.18, 0.9, 0.18};
    double a[3], b[3];
    n::Transmittance(dark, none, a);
    n::Transmittance(green, none, b);
    const double dd[3] = {std::log10(a[0] / b[0]), std::log10(a[1] / b[1]), std::log10(a[2] / b[2])};
    EXPECT_GT(dd[1], 0.5);
    EXPECT_GT(dd[2], 0.05 * dd[1]) << "the magenta dye takes some blue";
    EXPECT_LT(dd[2], 0.3 * dd[1]) << "the mask cancels most of it";
    EXPECT_GT(dd[0], 0.005 * dd[1]);
}

// The chart frame: each patch's film transmittance is the model's for the
// patch (grain averages out over the patch), and the truth is the patch's
// colour; the negative is no inversion of it (1 - v) nor a fixed scaling.
TEST_F(NegativeFilm, TheTruthIsThePositiveTheFilmRecords) {
    double ratioSpread = 0;
    for (int i = 0; i < 24; ++i) {
        double x = 0, y = 0;
        n::ChartPatchCentre(1, i, x, y);
        const float* colour = xtr::sim::chart::kPatchColours[i];
        const double scene[3] = {colour[0], colour[1], colour[2]};
        const double none[3] = {0, 0, 0};
        double t[3];
        n::Transmittance(scene, none, t);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(Mean(true, c, x, y, 400), colour[c], 1e-4) << "patch " << i << " channel " << c;
            const double film = Mean(false, c, x, y, 400);
            EXPECT_NEAR(std::log10(film / t[c]), 0.0, 0.003) << "patch " << i << " channel " << c;
            ratioSpread = std::max(ratioSpread, std::fabs(std::log10(film / (1.0001 - colour[c]))));
        }
    }
    EXPECT_GT(ratioSpread, 0.5);
    // Through the truth renderer: the film truth of the frame is the positive.
    xtr::sim::TruthRequest r;
    r.source = xtr::sim::TruthSource::Film;
    r.xDpi = r.yDpi = 300;
    r.bitsPerPixel = 48;
    double x = 0, y = 0;
    n::ChartPatchCentre(1, 18, x, y);
    r.left = static_cast<uint32_t>(x - g::kTransparencyOriginX - 100);
    r.top = static_cast<uint32_t>(y - g::kTransparencyOriginY - 100);
    r.width = r.length = 200;
    xtr::sim::TruthImage image;
    ASSERT_TRUE(RenderTruth(*scene_, r, image));
    const uint8_t* p = image.data.data();
    EXPECT_EQ(p[0] | p[1] << 8, std::lround(0.88f * 65535.0f));
    EXPECT_EQ(p[4] | p[5] << 8, std::lround(0.86f * 65535.0f));
}

// Grain: a flat patch is not flat on film at fine sampling, and its noise
// grows with density; it averages away over large boxes.
TEST_F(NegativeFilm, GrainShowsAtFineSampling) {
    double x = 0, y = 0;
    n::ChartPatchCentre(1, 18, x, y);  // white: the densest negative
    std::vector<float> row(100);
    scene_->TransmissiveRow(1, y, y + 4, x - 200, 4, 100, row.data());
    double sum = 0, sq = 0;
    for (float v : row) {
        sum += std::log10(v);
        sq += std::log10(v) * std::log10(v);
    }
    const double mean = sum / 100, sd = std::sqrt(sq / 100 - mean * mean);
    EXPECT_GT(sd, 0.008);
    EXPECT_LT(sd, 0.05);
}

// The built-in positive film is unchanged by all this: its truth is its
// transmittance.
TEST(NegativeFilmOption, PositiveFilmKeepsItsTruth) {
    Scene s;
    EXPECT_FALSE(s.FilmIsNegative());
    std::vector<float> a(50), b(50);
    s.TransmissiveRow(0, g::kFilmOriginY + 1000, g::kFilmOriginY + 1004, g::kFilmOriginX, 8, 50, a.data());
    s.FilmPositiveRow(0, g::kFilmOriginY + 1000, g::kFilmOriginY + 1004, g::kFilmOriginX, 8, 50, b.data());
    EXPECT_EQ(a, b);
}

}  // namespace
