// The arithmetic of several passes: a pass shifted on purpose is measured
// and aligned before it is averaged; a short and a long exposure merged;
// film gains from a preview's levels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "exposure.h"
#include "multi_pass.h"

namespace {

using xtrscan::Image16;

// A scene with detail at several scales: soft-edged blocks and waves,
// band-limited like an optical image, levels 0..1.
double Scene(double x, double y) {
    auto edge = [](double t) { return 1.0 / (1.0 + std::exp(-t / 0.6)); };
    double v = 0.35 + 0.12 * std::sin(x * 0.21 + 0.7) * std::cos(y * 0.17) + 0.08 * std::sin((x + 2 * y) * 0.09);
    v += 0.3 * edge(x - 40) * edge(70 - x) * edge(y - 25) * edge(60 - y);
    v -= 0.35 * edge(x - 90) * edge(120 - x) * edge(y - 70) * edge(95 - y);
    return std::clamp(v, 0.0, 1.0);
}

// The scene seen by a pass whose content is shifted by (dx, dy): the pass
// shows at (x + dx, y + dy) what the reference shows at (x, y). `scale` is
// full scale's share of 65535 times the exposure; noise in counts.
Image16 Render(uint32_t w, uint32_t h, double dx, double dy, double scale, double noise, uint32_t seed,
               uint32_t channels = 3) {
    Image16 im(w, h, channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                const double v = Scene(x - dx, y - dy) * (0.8 + 0.1 * c) * scale * 65535.0 + noise * n(rng);
                im.At(x, y, c) = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
            }
    return im;
}

double RmsAgainstScene(const Image16& im, double scale, int margin) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = margin; y + margin < im.height; ++y)
        for (uint32_t x = margin; x + margin < im.width; ++x)
            for (uint32_t c = 0; c < im.channels; ++c) {
                const double d = im.At(x, y, c) - Scene(x, y) * (0.8 + 0.1 * c) * scale * 65535.0;
                sum += d * d;
                ++n;
            }
    return std::sqrt(sum / static_cast<double>(n));
}

struct ShiftCase {
    double dx, dy;
    double level;  // the moved pass's exposure against the reference's
};

TEST(MultiPass, AShiftedPassIsMeasuredToAFractionOfAPixel) {
    const ShiftCase cases[] = {
        {0.0, 0.0, 1.0}, {0.4, -1.3, 1.0}, {-2.25, 0.6, 1.0}, {3.0, 0.0, 1.0}, {-0.15, 0.2, 1.0},
        // A longer exposure whose highlights clip (above 1/4 of the scene's
        // full scale at 4x): the clipped samples are left out.
        {0.7, -0.45, 4.0},
    };
    const Image16 reference = Render(160, 120, 0, 0, 0.5, 40, 1);
    for (const ShiftCase& k : cases) {
        const Image16 moved = Render(160, 120, k.dx, k.dy, 0.5 * k.level, 40, 2);
        const xtrscan::PassShift s = xtrscan::MeasureShift(reference, moved, 4, 65535);
        ASSERT_TRUE(s.found) << k.dx << ", " << k.dy;
        EXPECT_NEAR(s.dx, k.dx, 0.05) << "dy " << k.dy;
        EXPECT_NEAR(s.dy, k.dy, 0.05) << "dx " << k.dx;
    }
}

TEST(MultiPass, AFlatPassHasNoMeasurableShift) {
    Image16 flat(100, 80, 3);
    std::fill(flat.data.begin(), flat.data.end(), 30000);
    EXPECT_FALSE(xtrscan::MeasureShift(flat, flat).found);
    // Two passes of a flat film with noise of their own: nothing to match,
    // whatever shift the noise happens to favour.
    Image16 a = flat, b = flat;
    std::mt19937 rng(4);
    std::normal_distribution<double> n(0.0, 80.0);
    for (auto& v : a.data) v = static_cast<uint16_t>(30000 + std::lround(n(rng)));
    for (auto& v : b.data) v = static_cast<uint16_t>(30000 + std::lround(n(rng)));
    EXPECT_FALSE(xtrscan::MeasureShift(a, b).found);
    // Images of different shapes are not compared.
    EXPECT_FALSE(xtrscan::MeasureShift(flat, Image16(100, 81, 3)).found);
}

TEST(MultiPass, AlignedPassesAverageWithoutBlur) {
    // Noise-free passes, two of them shifted on purpose: averaged as they
    // come they blur the scene; registered first they reproduce it.
    const double shifts[][2] = {{0, 0}, {1.5, -0.7}, {-0.6, 2.2}, {0.05, 0.0}};
    xtrscan::PassAverager registered;
    std::vector<Image16> passes;
    for (const auto& s : shifts) {
        passes.push_back(Render(160, 120, s[0], s[1], 0.5, 0, 3));
        registered.Add(passes.back());
    }
    ASSERT_EQ(registered.Passes(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(registered.Shifts()[i].dx, shifts[i][0], 0.05) << i;
        EXPECT_NEAR(registered.Shifts()[i].dy, shifts[i][1], 0.05) << i;
    }
    Image16 naive = passes[0];
    for (size_t p = 0; p < naive.data.size(); ++p) {
        uint32_t sum = 0;
        for (const Image16& pass : passes) sum += pass.data[p];
        naive.data[p] = static_cast<uint16_t>((sum + 2) / 4);
    }
    const double blurred = RmsAgainstScene(naive, 0.5, 6);
    const double sharp = RmsAgainstScene(registered.Result(), 0.5, 6);
    EXPECT_GT(blurred, 200.0);
    EXPECT_LT(sharp, 0.1 * blurred) << "registered " << sharp << ", as they come " << blurred;
    EXPECT_LT(sharp, 30.0);
}

TEST(MultiPass, AveragingNPassesLowersIndependentNoiseBySqrtN) {
    for (const uint32_t n : {2u, 4u, 16u}) {
        xtrscan::PassAverager average;
        for (uint32_t k = 0; k < n; ++k) average.Add(Render(120, 90, 0, 0, 0.5, 300, 100 + k, 1));
        const double rms = RmsAgainstScene(average.Result(), 0.5, 4);
        EXPECT_NEAR(rms, 300.0 / std::sqrt(n), 0.12 * 300.0 / std::sqrt(n)) << n << " passes";
    }
}

// A short and a long exposure of one scene at `level` x full scale; the
// long one clips at 65535.
struct MergeCase {
    double sceneScale;  // the short pass's level of the scene's 1.0
    double longRatio;   // the long pass's true exposure against the short's
    double nominal;     // the ratio the gains asked for
};

TEST(Exposure, TheLongExposureFillsTheShadowsAndNeverItsClippedHighlights) {
    const MergeCase cases[] = {
        {0.9, 4.0, 4.0},   // thin: the long pass clips over most of the frame
        {0.9, 3.6, 4.0},   // the exposure came out shorter than asked
        {0.02, 4.0, 4.0},  // dense: all of the long pass is usable
    };
    for (const MergeCase& k : cases) {
        const double readNoise = 60;
        const Image16 shortPass = Render(160, 120, 0, 0, k.sceneScale, readNoise, 7);
        const Image16 longPass = Render(160, 120, 0, 0, k.sceneScale * k.longRatio, readNoise, 8);
        const double nominal[3] = {k.nominal, k.nominal, k.nominal};
        xtrscan::MergeReport report;
        const Image16 merged = xtrscan::MergeExposures(shortPass, longPass, nominal, xtrscan::MergeSettings{}, &report);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(report.ratio[c], k.longRatio, 0.03 * k.longRatio) << c;
        // Per level band of the scene: the merged noise against the truth.
        double shortErr = 0, mergedErr = 0, brightErr = 0;
        size_t dark = 0, bright = 0;
        for (uint32_t y = 3; y < 117; ++y)
            for (uint32_t x = 3; x < 157; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    const double truth = Scene(x, y) * (0.8 + 0.1 * c) * k.sceneScale * 65535.0;
                    const double m = merged.At(x, y, c) - truth;
                    if (truth * k.longRatio < 0.25 * 65535) {
                        const double s = shortPass.At(x, y, c) - truth;
                        shortErr += s * s;
                        mergedErr += m * m;
                        ++dark;
                    } else if (longPass.At(x, y, c) >= 65535) {
                        brightErr += m * m;  // where the long pass clipped
                        ++bright;
                    }
                }
        ASSERT_GT(dark, 500u);
        EXPECT_LT(std::sqrt(mergedErr / dark), 0.5 * std::sqrt(shortErr / dark))
            << "the shadows did not gain from the longer exposure";
        if (bright > 0) {
            EXPECT_LT(std::sqrt(brightErr / bright), 1.5 * readNoise) << "a clipped sample was used";
        }
    }
}

TEST(Exposure, FilmGainsPutTheHighPercentileNearFullScale) {
    // A frame at 10000 with its brightest 0.2 % at 40000 (a speck of clear
    // film): the percentile ignores them.
    Image16 preview(200, 100, 3);
    std::fill(preview.data.begin(), preview.data.end(), 5000);
    for (uint32_t x = 0; x < 200; ++x)
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t c = 0; c < 3; ++c) preview.At(x, y, c) = static_cast<uint16_t>(10000 + 2000 * c);
    for (uint32_t x = 0; x < 40; ++x) preview.At(x, 50, 0) = 40000;
    const xtrscan::FilmGains used{{2.0, 2.0, 2.0}};
    const xtrscan::AutoExposureSettings settings;
    const xtrscan::FilmGains g = xtrscan::ChooseFilmGains(preview, used, settings);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(g.g[c], 2.0 * settings.target * 65535 / (10000 + 2000 * c), 0.01) << c;
    // A dark preview: the gains stop at the largest the front end asks for;
    // a bright one at the mode's own exposure (no shorter one is asked for).
    std::fill(preview.data.begin(), preview.data.end(), 10);
    EXPECT_EQ(xtrscan::ChooseFilmGains(preview, used, settings).g[1], xtrscan::kMaxFilmGain);
    std::fill(preview.data.begin(), preview.data.end(), 65535);
    EXPECT_EQ(xtrscan::ChooseFilmGains(preview, xtrscan::FilmGains{}, settings).g[1], xtrscan::kMinFilmGain);
    EXPECT_NEAR(xtrscan::ChooseFilmGains(preview, used, settings).g[1], 2.0 * settings.target, 1e-9);
}

}  // namespace
