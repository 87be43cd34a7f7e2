// Several passes end to end against the virtual scanner: --samples lowers
// the noise and keeps the detail, --exposures 2 keeps a dense slide's
// shadows, --auto-exposure puts the highlights near full scale.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "exposure.h"
#include "image_read.h"
#include "multi_pass.h"
#include "truth_fit.h"
#include "xtrscan_fixture.h"

// Figures go to standard output at once (the runs fork).
#define REPORT(...) (std::printf(__VA_ARGS__), std::fflush(stdout))

namespace {

using xtrscan::Image16;

class XtrscanPasses : public Xtrscan {
protected:
    // A 16-bit colour PNG of the test's directory.
    Image16 Read16(const std::string& name) {
        ReadImage im;
        Image16 out;
        if (!ReadPngFile(Path(name), im) || im.sampleBits != 16) {
            ADD_FAILURE() << name << " is not a 16-bit PNG";
            return out;
        }
        out = Image16(im.width, im.height, im.channels);
        for (size_t i = 0; i < out.data.size(); ++i)
            out.data[i] = static_cast<uint16_t>(im.data[2 * i] | im.data[2 * i + 1] << 8);
        return out;
    }
    // A uniform grey film picture (8-bit `level`), 300 dpi, larger than a frame.
    std::string GreyFilm(uint8_t level) {
        const std::string path = Path("grey.png");
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 830;
        image.height = 2800;
        image.format = PNG_FORMAT_RGB;
        const std::vector<uint8_t> pixels(size_t{830} * 2800 * 3, level);
        EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
        return path;
    }
    // A 300-dpi 16-bit scan of the built-in frame's picture (24 x 36 mm).
    Outcome Scan(const std::string& device, const std::string& output, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"scan",  "--device", device,     "--source", "film", "--area",
                                      "0,0,24,36", "--resolution", "300", "--depth", "16",  "--output",
                                      output};
        args.insert(args.end(), more.begin(), more.end());
        return Xtr(args);
    }
};

TEST_F(XtrscanPasses, PassOptionsOutsideTheirUseAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--samples", "17"}, "--samples wants a whole number from 1 to 16"},
        {{"--samples", "two"}, "--samples wants a whole number"},
        {{"--exposures", "3"}, "--exposures wants a whole number from 1 to 2"},
        {{"--exposures", "2", "--source", "reflective"}, "use --source film"},
        {{"--auto-exposure", "--source", "reflective"}, "use --source film"},
        {{"--samples", "2", "--mode", "lineart"}, "not line art"},
        {{"--samples", "2", "--source", "film", "--clean"}, "cannot be combined with rgbi or --clean"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args{"scan", "--output", "x.png"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Outcome r = Xtr(args);
        EXPECT_EQ(r.status, 2) << k.says;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    }
}

// The temporal noise of two scans of one flat film: the standard deviation
// of their difference over the middle of the frame, divided by sqrt(2)
// (their fixed pattern is the same and cancels), over the three channels.
double TemporalNoise(const Image16& a, const Image16& b) {
    if (!a.SameShape(b) || a.data.empty()) return 0;
    double sum = 0, sq = 0;
    size_t n = 0;
    for (uint32_t y = a.height / 4; y < a.height * 3 / 4; ++y)
        for (uint32_t x = a.width / 4; x < a.width * 3 / 4; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                const double d = double(a.At(x, y, c)) - b.At(x, y, c);
                sum += d;
                sq += d * d;
                ++n;
            }
    const double mean = sum / n;
    return std::sqrt((sq / n - mean * mean) / 2);
}

TEST_F(XtrscanPasses, SamplesLowerTheNoiseOfAFlatFilmBySqrtN) {
    const std::string film = GreyFilm(128);
    double single = 0;
    for (const int n : {1, 2, 4, 16}) {
        // Two scans with noise of their own (another noise seed), each of n
        // passes.
        Image16 scans[2];
        for (int k = 0; k < 2; ++k) {
            const std::string device =
                "sim:warm=1,filmdpi=300,film=" + film + ",noiseseed=" + std::to_string(10 + k);
            const std::string name = "n" + std::to_string(n) + "-" + std::to_string(k) + ".png";
            const Outcome r = Scan(device, name, {"--samples", std::to_string(n)});
            ASSERT_EQ(r.status, 0) << r.err;
            if (n > 1) {
                EXPECT_NE(r.err.find(std::to_string(n) + " passes averaged"), std::string::npos) << r.err;
            }
            scans[k] = Read16(name);
        }
        const double noise = TemporalNoise(scans[0], scans[1]);
        ASSERT_GT(noise, 0.0);
        if (n == 1) single = noise;
        REPORT("--samples %d: temporal noise %.1f, %.2f x lower (sqrt(N) = %.2f)\n", n, noise,
                    single / noise, std::sqrt(n));
        EXPECT_GE(single / noise, 0.8 * std::sqrt(n)) << n << " samples: noise " << noise << " against " << single;
    }
}

TEST_F(XtrscanPasses, SamplesKeepTheDetailWhereTheTruthHasIt) {
    // The built-in picture against its truth: four passes fit the truth
    // better than one (less noise, no blur) and lie where it does.
    ASSERT_EQ(Scan("sim:warm=1", "one.png", {"--truth", "truth.png"}).status, 0);
    const Outcome r = Scan("sim:warm=1", "four.png", {"--samples", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image16 truth = Read16("truth.png"), one = Read16("one.png"), four = Read16("four.png");
    ASSERT_TRUE(truth.SameShape(one) && truth.SameShape(four));
    auto plane = [](const Image16& im) {
        return xtrscan::ChannelPlane(reinterpret_cast<const uint8_t*>(im.data.data()), im.width * 6, im.width,
                                     im.height, 48, 1);
    };
    const xtrscan::Plane t = plane(truth);
    const xtrscan::LevelFit fitOne = xtrscan::FitLevels(plane(one), t, 0, 0, 4);
    const xtrscan::LevelFit fitFour = xtrscan::FitLevels(plane(four), t, 0, 0, 4);
    REPORT("against the truth: residual %.1f (1 pass), %.1f (4 passes)\n", std::sqrt(fitOne.residual),
                std::sqrt(fitFour.residual));
    EXPECT_LT(fitFour.residual, fitOne.residual);
    EXPECT_GE(fitFour.correlation, fitOne.correlation);
    // Where one pass lies against the truth (to a quarter pixel), four do.
    const xtrscan::BestFit bestOne = xtrscan::BestShift(plane(one), t, 4, 4, xtrscan::ByCorrelation);
    const xtrscan::BestFit bestFour = xtrscan::BestShift(plane(four), t, 4, 4, xtrscan::ByCorrelation);
    EXPECT_EQ(bestFour.dx, bestOne.dx);
    EXPECT_EQ(bestFour.dy, bestOne.dy);
}

// The grey steps of the built-in picture, found in the truth: the pixels
// whose 5 x 5 neighbourhood is one grey level, by level.
std::vector<std::pair<uint16_t, std::vector<size_t>>> GreyPatches(const Image16& truth, size_t minPixels) {
    std::map<uint16_t, std::vector<size_t>> byLevel;
    for (uint32_t y = 2; y + 2 < truth.height; ++y)
        for (uint32_t x = 2; x + 2 < truth.width; ++x) {
            const uint16_t v = truth.At(x, y, 0);
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    for (uint32_t c = 0; c < 3; ++c) flat = flat && truth.At(x + dx, y + dy, c) == v;
            if (flat) byLevel[v].push_back(size_t{y} * truth.width + x);
        }
    std::vector<std::pair<uint16_t, std::vector<size_t>>> out;
    for (auto& [level, pixels] : byLevel)
        if (pixels.size() >= minPixels) out.emplace_back(level, std::move(pixels));
    return out;
}

TEST_F(XtrscanPasses, ASecondExposureKeepsADenseSlidesShadows) {
    // Film two density units darker: its brightest step passes 0.9 %.
    const std::string device = "sim:warm=1,filmdensity=2";
    ASSERT_EQ(Scan(device, "single.png", {"--truth", "truth.png"}).status, 0);
    const Outcome r = Scan(device, "merged.png", {"--exposures", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("exposures merged"), std::string::npos) << r.err;
    const Image16 truth = Read16("truth.png"), single = Read16("single.png"), merged = Read16("merged.png");
    ASSERT_TRUE(truth.SameShape(single) && truth.SameShape(merged));

    // The patches: the darkest steps (truth under 100 of 65535) are the
    // shadows; the brightest patch is the highlight.
    const auto patches = GreyPatches(truth, 100);
    ASSERT_GE(patches.size(), 5u);
    auto stats = [](const Image16& im, const std::vector<size_t>& pixels, uint32_t c, double& mean) {
        double s = 0, sq = 0;
        for (size_t p : pixels) {
            const double v = im.data[p * 3 + c];
            s += v;
            sq += v * v;
        }
        mean = s / pixels.size();
        return std::sqrt(std::max(0.0, sq / pixels.size() - mean * mean));
    };
    double singleNoise = 0, mergedNoise = 0;
    for (const auto& [level, pixels] : patches) {
        if (level >= 100) continue;
        for (uint32_t c = 0; c < 3; ++c) {
            double ms = 0, mm = 0;
            const double ns = stats(single, pixels, c, ms), nm = stats(merged, pixels, c, mm);
            REPORT("truth %u channel %u: single %.1f +- %.1f, merged %.1f +- %.1f\n", level, c, ms, ns, mm, nm);
            singleNoise += ns * ns;
            mergedNoise += nm * nm;
        }
    }
    REPORT("shadow noise: single %.1f, merged %.1f, %.2f x lower\n", std::sqrt(singleNoise),
                std::sqrt(mergedNoise), std::sqrt(singleNoise / mergedNoise));
    EXPECT_GE(std::sqrt(singleNoise / mergedNoise), 2.0);

    // The highlights: nothing clipped, the brightest patch at the truth's
    // level times the film levels' gain (0xF000, 0xF300, 0xF000 of 65535 for
    // a clear film).
    const auto& bright = patches.back();
    const double filmGain[3] = {0xF000 / 65535.0, 0xF300 / 65535.0, 0xF000 / 65535.0};
    for (uint32_t c = 0; c < 3; ++c) {
        double ms = 0, mm = 0;
        stats(single, bright.second, c, ms);
        stats(merged, bright.second, c, mm);
        const double expected = bright.first * filmGain[c];
        REPORT("brightest patch channel %u: truth x gain %.0f, single %.0f, merged %.0f\n", c, expected, ms, mm);
        EXPECT_NEAR(mm, expected, 0.06 * expected) << "channel " << c;
    }
    EXPECT_EQ(std::count(merged.data.begin(), merged.data.end(), 65535), 0);
}

TEST_F(XtrscanPasses, AutoExposurePutsTheHighlightsNearFullScaleOnThinAndDenseFilm) {
    const xtrscan::AutoExposureSettings settings;
    for (const char* density : {"0", "2"}) {
        const std::string name = std::string("auto") + density + ".png";
        const Outcome r = Scan(std::string("sim:warm=1,filmdensity=") + density, name, {"--auto-exposure"});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t note = r.err.find("automatic exposure: film gains");
        ASSERT_NE(note, std::string::npos) << r.err;
        REPORT("density %s: %s", density, r.err.substr(note, r.err.find('\n', note) - note + 1).c_str());
        const Image16 image = Read16(name);
        ASSERT_FALSE(image.data.empty());
        for (uint32_t c = 0; c < 3; ++c) {
            const double level = xtrscan::PercentileLevel(image, c, settings.percentile) / 65535.0;
            REPORT("density %s channel %u: highlights at %.3f of full scale\n", density, c, level);
            EXPECT_GT(level, 0.75) << "density " << density << " channel " << c;
            EXPECT_LT(level, 0.95) << "density " << density << " channel " << c;
        }
        // At most the brightest 1/10000 of the samples reach full scale.
        const auto clipped = std::count(image.data.begin(), image.data.end(), 65535);
        EXPECT_LE(static_cast<double>(clipped), 1e-4 * image.data.size()) << "density " << density;
    }
}

}  // namespace
