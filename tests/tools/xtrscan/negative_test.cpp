// Colour negatives: the colour difference the conversion is measured with,
// the conversion kit (base, balance, the film's curves taken back), the
// --base area, and `xtrscan scan --film negative` end to end on the
// virtual scanner's colour negative against its truth.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "areas.h"
#include "image_read.h"
#include "negative.h"
#include "negative_scan.h"
#include "sim/scene/chart.h"
#include "sim/scene/geometry.h"
#include "sim/scene/negative.h"
#include "support/colour_difference.h"
#include "xtrscan_fixture.h"

namespace {

using xtr::test::DeltaE2000;
using xtr::test::Lab;
using xtr::test::LabFromLinearRgb;
namespace sn = xtr::sim::negative;
namespace xr = xtr::sim::geometry;

// The published CIEDE2000 test pairs (Sharma, Wu and Dalal 2005).
TEST(DeltaE2000, PublishedPairs) {
    struct Pair {
        Lab a, b;
        double de;
    };
    const Pair pairs[] = {
        {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
        {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
        {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
        {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
        {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
        {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
        {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
        {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
        {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
        {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
        {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
        {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
        {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
        {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const Pair& p : pairs) {
        EXPECT_NEAR(DeltaE2000(p.a, p.b), p.de, 1e-4) << p.a.L << " " << p.a.a << " " << p.a.b;
        EXPECT_NEAR(DeltaE2000(p.b, p.a), p.de, 1e-4) << "symmetric";
    }
    // Lab of linear sRGB: white is L 100 and neutral, a mid grey L 50.
    const Lab white = LabFromLinearRgb(1, 1, 1);
    EXPECT_NEAR(white.L, 100, 1e-3);
    EXPECT_NEAR(std::hypot(white.a, white.b), 0, 1e-2);
    EXPECT_NEAR(LabFromLinearRgb(0.1842, 0.1842, 0.1842).L, 50, 0.01);
}

// ---- The conversion on the model's film, without a scanner ----

// The chart frame as the scanner reads it: each patch, grey step and the
// card as pixels in proportion to their areas, through the film model and
// a calibration that puts open light at 0xF000.
struct FilmFrame {
    std::vector<uint16_t> rgb;
    std::vector<std::array<double, 3>> truth;  // per pixel
};

uint16_t Level(double t) { return static_cast<uint16_t>(std::lround(std::clamp(t * 0xF000, 0.0, 65535.0))); }

FilmFrame ChartOnFilm() {
    FilmFrame f;
    auto add = [&](double r, double g, double b, int count) {
        const double scene[3] = {r, g, b}, none[3] = {0, 0, 0};
        double t[3];
        sn::Transmittance(scene, none, t);
        for (int i = 0; i < count; ++i) {
            for (double v : t) f.rgb.push_back(Level(v));
            f.truth.push_back({r, g, b});
        }
    };
    for (const auto& c : xtr::sim::chart::kPatchColours) add(c[0], c[1], c[2], 64);
    for (int s = 0; s < sn::kChartSteps; ++s) add(sn::ChartStepValue(s), sn::ChartStepValue(s), sn::ChartStepValue(s), 20);
    add(sn::kCardGrey, sn::kCardGrey, sn::kCardGrey, 1390);
    return f;
}

xtrscan::FilmBase ModelBase() {
    double t[3];
    sn::BaseTransmittance(t);
    xtrscan::FilmBase base;
    for (int c = 0; c < 3; ++c) base.level[c] = Level(t[c]);
    return base;
}

// Median ΔE2000 of the 24 patches (one pixel each: 64 apart) against the truth.
double MedianPatchError(const FilmFrame& f, const std::vector<uint16_t>& positive) {
    std::vector<double> de;
    for (size_t i = 0; i < 24; ++i) {
        const size_t p = i * 64;
        const Lab want = LabFromLinearRgb(f.truth[p][0], f.truth[p][1], f.truth[p][2]);
        const Lab got = LabFromLinearRgb(positive[3 * p] / 65535.0, positive[3 * p + 1] / 65535.0,
                                         positive[3 * p + 2] / 65535.0);
        de.push_back(DeltaE2000(want, got));
    }
    std::sort(de.begin(), de.end());
    return (de[11] + de[12]) / 2;
}

// The mask measured on the base and the curves taken back give the patches
// within a few ΔE and the deepest shadows where they belong; a base read
// wrong moves the shadows, and no curve (the negative merely inverted)
// gives nothing like the chart.
TEST(NegativeConversion, TheModelsChartComesBackWithinAFewDeltaE) {
    const FilmFrame f = ChartOnFilm();
    const size_t pixels = f.truth.size();
    std::vector<uint16_t> positive;
    xtrscan::ConvertNegative(ModelBase(), f.rgb.data(), pixels, positive);
    const double good = MedianPatchError(f, positive);
    EXPECT_LT(good, 4.0);

    // The base sets the black point: the deepest grey steps (0.015 and
    // 0.0075, in the toe) follow the truth with the measured base; a base
    // read 25 % clearer (no mask: clear film) lifts them, one read 20 %
    // denser (on exposed film) crushes them. The balance hides either in
    // the brighter patches.
    auto deepSteps = [&](double scale) {
        xtrscan::FilmBase b = ModelBase();
        for (double& l : b.level) l = std::min(65535.0, l * scale);
        std::vector<uint16_t> out;
        xtrscan::ConvertNegative(b, f.rgb.data(), pixels, out);
        // Mean log10 error of the two steps, over the card's (the
        // exposure, which the balance sets from the frame).
        const auto logError = [&](size_t p) {
            double e = 0;
            for (int c = 0; c < 3; ++c) e += std::log10(std::max<double>(out[3 * p + c], 1) / 65535.0 / f.truth[p][c]);
            return e / 3;
        };
        return (logError(24 * 64 + 6 * 20) + logError(24 * 64 + 7 * 20)) / 2 - logError(pixels - 1);
    };
    std::printf("deep steps, log10 error over the card's: %.3f; base 25 %% clearer %.3f, 20 %% denser %.3f\n",
                deepSteps(1.0), deepSteps(1.25), deepSteps(0.8));
    const double measured = deepSteps(1.0);
    EXPECT_LT(std::fabs(measured), 0.05);
    EXPECT_GT(deepSteps(1.25) - measured, 0.05) << "lifted";
    EXPECT_LT(deepSteps(0.8) - measured, -0.3) << "crushed";

    // Inverted, scaled to the same mean: what a conversion without the
    // film's curves gives.
    std::vector<uint16_t> inverted(f.rgb.size());
    for (size_t i = 0; i < f.rgb.size(); ++i) inverted[i] = static_cast<uint16_t>(65535 - f.rgb[i]);
    EXPECT_GT(MedianPatchError(f, inverted), 3 * good);

    // A base read on exposed film is denser than much of the frame: the
    // converter counts what is clearer than it.
    xtrscan::NegativeConverter right(ModelBase());
    right.Observe(f.rgb.data(), pixels);
    EXPECT_EQ(right.ClearerThanBase(), 0.0);
    xtrscan::FilmBase card;
    for (int c = 0; c < 3; ++c) card.level[c] = f.rgb[3 * (pixels - 1) + c];  // the grey card
    xtrscan::NegativeConverter wrong(card);
    wrong.Observe(f.rgb.data(), pixels);
    EXPECT_GT(wrong.ClearerThanBase(), 0.1);
}

TEST(NegativeConversion, LogExposureRisesWithDensityAndIsNeutralForGreys) {
    const xtrscan::FilmBase base = ModelBase();
    xtrscan::NegativeConverter converter(base);
    double previous[3] = {-1e9, -1e9, -1e9};
    for (double grey = 0.002; grey < 1; grey *= 1.3) {
        const double scene[3] = {grey, grey, grey}, none[3] = {0, 0, 0};
        double t[3];
        sn::Transmittance(scene, none, t);
        const uint16_t rgb[3] = {Level(t[0]), Level(t[1]), Level(t[2])};
        double x[3];
        converter.LogExposure(rgb, x);
        for (int c = 0; c < 3; ++c) {
            EXPECT_GT(x[c], previous[c]) << grey;
            previous[c] = x[c];
        }
    }
    // After the balance a grey of the frame is neutral.
    const FilmFrame f = ChartOnFilm();
    converter.Observe(f.rgb.data(), f.truth.size());
    ASSERT_TRUE(converter.Balance());
    for (size_t i = 18; i < 24; ++i) {
        uint16_t out[3];
        converter.Convert(&f.rgb[3 * i * 64], out, 1);
        const Lab lab = LabFromLinearRgb(out[0] / 65535.0, out[1] / 65535.0, out[2] / 65535.0);
        EXPECT_LT(DeltaE2000(lab, Lab{lab.L, 0, 0}), 3.0) << "grey patch " << i;
    }
    // Rebate alone: nothing to balance by.
    xtrscan::NegativeConverter empty(base);
    const uint16_t rebate[3] = {static_cast<uint16_t>(base.level[0]), static_cast<uint16_t>(base.level[1]),
                                static_cast<uint16_t>(base.level[2])};
    empty.Observe(rebate, 1);
    EXPECT_FALSE(empty.Balance());
}

TEST(NegativeConversion, TheBaseMustBeUniformOrangeFilm) {
    const xtrscan::FilmBase model = ModelBase();
    const uint16_t base[3] = {static_cast<uint16_t>(model.level[0]), static_cast<uint16_t>(model.level[1]),
                              static_cast<uint16_t>(model.level[2])};
    struct Case {
        const char* what;
        std::vector<uint16_t> pixels;
        const char* error;  // null: accepted
    };
    auto repeat = [](std::initializer_list<uint16_t> rgb, size_t n) {
        std::vector<uint16_t> v;
        for (size_t i = 0; i < n; ++i) v.insert(v.end(), rgb);
        return v;
    };
    std::vector<uint16_t> mixed = repeat({base[0], base[1], base[2]}, 60);
    const std::vector<uint16_t> frame = repeat({9000, 2500, 700}, 40);
    mixed.insert(mixed.end(), frame.begin(), frame.end());
    std::vector<uint16_t> grainy = repeat({base[0], base[1], base[2]}, 100);
    for (size_t i = 0; i < grainy.size(); i += 7) grainy[i] = static_cast<uint16_t>(grainy[i] * 1.05);
    const Case cases[] = {
        {"base", repeat({base[0], base[1], base[2]}, 100), nullptr},
        {"base with grain", grainy, nullptr},
        {"perforation", repeat({0xF000, 0xF300, 0xF000}, 100), "not orange film base"},
        {"holder", repeat({40, 30, 20}, 100), "too dark"},
        {"base and frame", mixed, "not uniform"},
        {"nothing", {}, "no pixels"},
    };
    for (const Case& c : cases) {
        xtrscan::FilmBase measured;
        std::string why;
        const bool ok = xtrscan::MeasureBase(c.pixels.data(), c.pixels.size() / 3, measured, why);
        EXPECT_EQ(ok, c.error == nullptr) << c.what << ": " << why;
        if (c.error != nullptr) {
            EXPECT_NE(why.find(c.error), std::string::npos) << c.what << ": " << why;
        }
        if (ok && std::string(c.what) == "base") {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(measured.level[k], base[k]);
        }
    }
}

// The rebate beside a frame of the 35 mm holder: the gap to the next frame
// of its strip, the one before for the last; a frame alone has none.
TEST(NegativeConversion, TheRebateBesideAFrame) {
    std::vector<xtrscan::Area> frames;
    for (double left : sn::kFrameLeft)
        for (double top : sn::kFrameTop)
            frames.push_back({static_cast<uint32_t>(left), static_cast<uint32_t>(top), 4536, 6803});
    xtrscan::Area base;
    ASSERT_TRUE(xtrscan::RebateBeside(frames[0], frames, base));
    EXPECT_EQ(base.top, 6302u + 6803 + 378 / 4);
    EXPECT_EQ(base.length, 378u / 2);
    EXPECT_GT(base.left, frames[0].left);
    EXPECT_LT(base.left + base.width, frames[0].left + frames[0].width);
    ASSERT_TRUE(xtrscan::RebateBeside(frames[11], frames, base));
    EXPECT_EQ(base.top, 35027u + 6803 + 378 / 4) << "the last frame: the gap before it";
    EXPECT_EQ(base.left, frames[11].left + 4536 / 5);
    EXPECT_FALSE(xtrscan::RebateBeside(frames[3], {frames[3], frames[9]}, base));
    const std::vector<xtrscan::Area> slides = {{17102, 10734, 6614, 4346}, {17102, 21506, 6614, 4346}};
    EXPECT_FALSE(xtrscan::RebateBeside(slides[0], slides, base)) << "mounted slides lie apart";
    std::vector<xtrscan::Area> tight = {{100, 1000, 4536, 6803}, {100, 7900, 4536, 6803}};
    EXPECT_FALSE(xtrscan::RebateBeside(tight[0], tight, base)) << "a 97-unit gap is too narrow";
}

TEST(NegativeConversion, BaseAreaParsing) {
    const xtrscan::Area film{13824, 5280, 13168, 44704};
    const xtrscan::Area a = xtrscan::AreaFromText("--base", "3,40,20,1", film);
    EXPECT_EQ(a.left, 13824u + std::lround(3 * 4800 / 25.4));
    EXPECT_EQ(a.top, 5280u + std::lround(40 * 4800 / 25.4));
    EXPECT_EQ(a.width, static_cast<uint32_t>(std::lround(20 * 4800 / 25.4)));
    EXPECT_EQ(a.length, static_cast<uint32_t>(std::lround(4800 / 25.4)));
    const xtrscan::Area inches = xtrscan::AreaFromText("--base", "0.1,1,0.5,0.05in", film);
    EXPECT_EQ(inches.left, 13824u + 480);
    EXPECT_EQ(inches.length, 240u);
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {{"1,2,3", "--base wants LEFT,TOP,WIDTH,LENGTH"},
               {"1,2,3,4,5", "--base wants LEFT,TOP,WIDTH,LENGTH"},
               {"a,2,3,4", "--base wants a number"},
               {"80,0,5,5", "--base 80,0,5,5 starts outside the source's area"},
               {"60,0,10,5", "reaches outside"},
               {"0,0,0.1,5", "too small"}};
    for (const Bad& b : bad) {
        try {
            (void)xtrscan::AreaFromText("--base", b.text, film);
            ADD_FAILURE() << b.text << " was accepted";
        } catch (const xtrscan::UsageError& e) {
            EXPECT_NE(e.message.find(b.error), std::string::npos) << b.text << ": " << e.message;
        }
    }
}

// ---- End to end ----

// The end-to-end fixture's run of xtrscan, as exit status and standard error.
class NegativeScan : public Xtrscan {
protected:
    std::pair<int, std::string> Xtr(const std::vector<std::string>& args) {
        const Outcome r = Xtrscan::Xtr(args);
        return {r.status, r.err};
    }
};

// Mean linear RGB (0..1) of a 16-bit colour image over a square of `side`
// pixels centred at (x, y).
std::array<double, 3> MeanRgb(const ReadImage& image, double x, double y, int side) {
    std::array<double, 3> sum{0, 0, 0};
    const int x0 = static_cast<int>(std::lround(x)) - side / 2, y0 = static_cast<int>(std::lround(y)) - side / 2;
    for (int j = y0; j < y0 + side; ++j)
        for (int i = x0; i < x0 + side; ++i)
            for (int c = 0; c < 3; ++c) {
                const uint8_t* p = &image.data[(size_t(j) * image.width + i) * 6 + 2 * c];
                sum[c] += (p[0] | p[1] << 8) / 65535.0;
            }
    for (double& s : sum) s /= double(side) * side;
    return sum;
}

// The built-in negative's chart frame (frame 2 of the 35 mm holder),
// converted with the defaults: its patches against the truth positive.
TEST_F(NegativeScan, TheChartFrameComesOutWithinTheTruthsColours) {
    const auto r = Xtr({"scan", "--device", "sim:film=negative", "--source", "film", "--film", "negative",
                        "--frame", "2", "--resolution", "300", "--depth", "16", "--output", "positive.png",
                        "--truth", "truth.png"});
    ASSERT_EQ(r.first, 0) << r.second;
    EXPECT_NE(r.second.find("film base: "), std::string::npos) << r.second;
    ReadImage scan, truth;
    ASSERT_TRUE(ReadPngFile(Path("positive.png"), scan));
    ASSERT_TRUE(ReadPngFile(Path("truth.png"), truth));
    ASSERT_EQ(scan.width, truth.width);
    ASSERT_EQ(scan.height, truth.height);
    ASSERT_EQ(scan.sampleBits, 16u);
    // Frame 2's window: left 14249, top 13483.
    const double perUnit = 300.0 / 4800.0;
    std::vector<double> de;
    double worstGrey = 0;
    std::string table;
    for (int i = 0; i < 24; ++i) {
        double x = 0, y = 0;
        sn::ChartPatchCentre(1, i, x, y);
        const double px = (x - xr::kTransparencyOriginX - 14249) * perUnit;
        const double py = (y - xr::kTransparencyOriginY - 13483) * perUnit;
        const auto got = MeanRgb(scan, px, py, 30);
        const auto want = MeanRgb(truth, px, py, 30);
        const Lab g = LabFromLinearRgb(got[0], got[1], got[2]);
        const Lab w = LabFromLinearRgb(want[0], want[1], want[2]);
        de.push_back(DeltaE2000(w, g));
        // A grey's distance from its neutral: the truth's chromaticity at the
        // scan's lightness (the chart's white is a shade warm).
        const double neutral = DeltaE2000(g, Lab{g.L, w.a, w.b});
        char line[160];
        std::snprintf(line, sizeof line, "patch %2d truth %.3f %.3f %.3f scan %.3f %.3f %.3f dE %.2f", i, want[0],
                      want[1], want[2], got[0], got[1], got[2], de.back());
        table += line;
        if (i >= 18) {
            std::snprintf(line, sizeof line, ", from neutral %.2f", neutral);
            table += line;
        }
        table += "\n";
        if (i >= 18) worstGrey = std::max(worstGrey, neutral);
    }
    std::vector<double> sorted = de;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[11] + sorted[12]) / 2;
    std::printf("median dE2000 %.2f, worst %.2f, greys at most %.2f from neutral\n%s", median, sorted.back(),
                worstGrey, table.c_str());
    EXPECT_LT(median, 5.0) << table;
    EXPECT_LT(worstGrey, 3.0) << table;
}

// The landscape (frame 1): no grey card, a few greys (the step row) among
// much colour. Blocks of 8 x 8 pixels against the truth, and the sky stays
// bluer than grey (the truth's b* is about -21). The balance from the
// frame's near-neutral pixels takes the landscape's muted colours for greys
// in part: with the scan free of column stripes (which kept many of them
// out of the neutral band) it reaches a median of about 7.7 and a sky b* of
// about -5.7; the bounds below hold that, and a conversion without balance
// or with the wrong inversion lies far beyond them.
TEST_F(NegativeScan, TheLandscapeFrameKeepsItsColours) {
    const auto r = Xtr({"scan", "--device", "sim:film=negative", "--source", "film", "--film", "negative",
                        "--frame", "1", "--resolution", "300", "--depth", "16", "--output", "positive.png",
                        "--truth", "truth.png"});
    ASSERT_EQ(r.first, 0) << r.second;
    ReadImage scan, truth;
    ASSERT_TRUE(ReadPngFile(Path("positive.png"), scan));
    ASSERT_TRUE(ReadPngFile(Path("truth.png"), truth));
    ASSERT_EQ(scan.width, truth.width);
    ASSERT_EQ(scan.height, truth.height);
    std::vector<double> de;
    for (uint32_t y = 4; y + 4 < scan.height; y += 8)
        for (uint32_t x = 4; x + 4 < scan.width; x += 8) {
            const auto g = MeanRgb(scan, x, y, 8), w = MeanRgb(truth, x, y, 8);
            de.push_back(DeltaE2000(LabFromLinearRgb(w[0], w[1], w[2]), LabFromLinearRgb(g[0], g[1], g[2])));
        }
    std::sort(de.begin(), de.end());
    const double median = de[de.size() / 2];
    // The sky's upper part: x 10..60 %, y 10..30 % of the frame.
    const auto sky = MeanRgb(scan, 0.35 * scan.width, 0.2 * scan.height, 40);
    const Lab skyLab = LabFromLinearRgb(sky[0], sky[1], sky[2]);
    std::printf("landscape: median dE2000 of %zu blocks %.2f (90 %% under %.2f); sky b* %.1f\n", de.size(), median,
                de[de.size() * 9 / 10], skyLab.b);
    EXPECT_LT(median, 8.5);
    EXPECT_LT(skyLab.b, -4.0);
}

// What the options refuse before the scanner moves (status 2), and base
// areas that are not film base (status 1, after the base pass).
TEST_F(NegativeScan, TheBaseAndFilmOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<std::string> negative = {"scan", "--device", "sim:film=negative", "--source", "film",
                                               "--resolution", "300", "--output", "n.png", "--film", "negative"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = negative;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Case cases[] = {
        {{"scan", "--output", "n.png", "--film", "sepia"}, 2, "--film wants positive or negative"},
        {{"scan", "--output", "n.png", "--film", "negative"}, 2, "--film negative works on colour film"},
        {with({"--mode", "gray", "--frame", "1"}), 2, "--film negative works on colour film"},
        {with({"--clean", "--frame", "1"}), 2, "--clean is not offered with --film negative"},
        {{"scan", "--output", "n.png", "--source", "film", "--base", "1,1,5,1"}, 2, "--base belongs to --film negative"},
        {with({}), 2, "needs the film's base"},
        {with({"--base", "1,2,3"}), 2, "--base wants LEFT,TOP,WIDTH,LENGTH"},
        {with({"--base", "90,2,3,3"}), 2, "--base 90,2,3,3 starts outside"},
        {with({"--frame", "1", "--holder", "slide"}), 2, "no rebate between them"},
        // A perforation of the first strip.
        {with({"--frame", "1", "--base", "0.2,1.4,1.2,1.5"}), 1, "not orange film base"},
        // From the rebate into frame 1; the dense sky at the top of frame 1,
        // uniform but no base.
        {with({"--frame", "1", "--base", "1,8,3,1"}), 1, "not uniform film base"},
        {with({"--frame", "1", "--base", "5,8,10,1"}), 1, "is clearer than the base area"},
    };
    for (const Case& c : cases) {
        const auto r = Xtr(c.args);
        EXPECT_EQ(r.first, c.status) << c.args.back() << ": " << r.second;
        EXPECT_NE(r.second.find(c.message), std::string::npos) << r.second;
    }
}

}  // namespace
