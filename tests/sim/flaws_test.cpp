// The flaws a real unit has, which a calibration must correct: structured
// dark signal and hot pixels, dead and weak pixels, the even/odd register
// step, dust on the white sheet and the sheet's length, the lamp's
// afterglow, the separate noise seed; then where the shading memory is
// applied and where a scan's pixels lie against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "image_session.h"
#include "sim/asic_pipeline.h"
#include "sim/options.h"
#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"
#include "sim/sensor.h"

namespace xtr::sim::testing {
namespace {

namespace g = xtr::sim::geometry;

uint64_t SeedOf(const std::string& options) {
    const size_t at = options.find("seed=");
    return at == std::string::npos ? 1 : std::stoull(options.substr(at + 5));
}

// A full-resolution line (divider 1, one physical pixel a sample) over the
// whole active area, still, at the reflective calibration's gain.
ScanProgram FullLine() {
    ScanProgram p;
    p.divider = 1;
    p.linePeriod = 46000;  // the 4800-dpi exposure
    p.windowStart = g::kFirstActiveSensorPixel;
    p.windowPixels = g::kActivePixels;
    return p;
}

// --- Dark signal, defects and the even/odd registers ---------------------------

TEST(SimFlaws, DarkLineHasStructureAndHotPixels) {
    ImageSession s("");
    const Sensor unit(SeedOf(s.text));
    s.LampOff();
    const ScanProgram p = FullLine();
    const auto d = s.Scan(p);
    ASSERT_FALSE(d.empty());
    for (int ch = 0; ch < 3; ++ch) {
        const auto at = [&](int x) { return static_cast<double>(Sample16(d, 3 * static_cast<size_t>(x - g::kFirstActiveSensorPixel) + ch)); };
        // The slow pattern: means of 400-pixel stretches of even pixels
        // spread over several hundred counts (gain 1.0 here).
        double lo = 1e9, hi = 0;
        for (int x0 = g::kFirstActiveSensorPixel; x0 + 400 < g::kFirstActiveSensorPixel + g::kActivePixels; x0 += 400) {
            double m = 0;
            for (int x = x0; x < x0 + 400; x += 2) m += at(x) / 200;
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
        EXPECT_GT(hi - lo, 250) << ch;
        // Each hot pixel stands thousands of counts above its neighbours
        // (2500 at least at the reference exposure; this line's is 0.96 of it).
        ASSERT_FALSE(unit.Defects().hot[ch].empty());
        for (int x : unit.Defects().hot[ch]) EXPECT_GT(at(x) - at(x + 2), 1500) << ch << " " << x;
        // The odd register's offset: odd pixels read off the even ones by it.
        double even = 0, odd = 0;
        for (int x = 20000; x < 22000; x += 2) {
            even += at(x) / 1000;
            odd += at(x + 1) / 1000;
        }
        EXPECT_NEAR(odd - even, unit.Defects().oddOffset[ch], 25) << ch;
        EXPECT_GT(std::fabs(odd - even), 60) << ch;
    }
}

TEST(SimFlaws, WhiteLineShowsDeadWeakPixelsAndTheOddRegistersGain) {
    ImageSession s("");
    const Sensor unit(SeedOf(s.text));
    s.MoveTo(800);
    const ScanProgram p = FullLine();
    const auto white = s.Scan(p);
    s.LampOff();
    const auto dark = s.Scan(p);
    ASSERT_FALSE(white.empty());
    ASSERT_FALSE(dark.empty());
    for (int ch = 0; ch < 3; ++ch) {
        const auto signal = [&](int x) {
            const size_t i = 3 * static_cast<size_t>(x - g::kFirstActiveSensorPixel) + ch;
            return static_cast<double>(Sample16(white, i)) - Sample16(dark, i);
        };
        // The same register's nearest active pixels on either side (a defect
        // may lie at an end of the active line).
        const auto neighbours = [&](int x) {
            double sum = 0;
            int n = 0;
            for (int dx : {-4, -2, 2, 4}) {
                const int y = x + dx;
                if (y < g::kFirstActiveSensorPixel || y >= g::kFirstActiveSensorPixel + g::kActivePixels) continue;
                sum += signal(y);
                ++n;
            }
            return sum / n;
        };
        for (int x : unit.Defects().dead[ch]) EXPECT_LT(std::fabs(signal(x)), 50) << ch << " " << x;
        for (int x : unit.Defects().weak[ch]) {
            EXPECT_LT(signal(x), 0.6 * neighbours(x)) << ch << " " << x;
            EXPECT_GT(signal(x), 0.15 * neighbours(x)) << ch << " " << x;
        }
        // Gain step: the odd pixels' mean over the even pixels' mean.
        double even = 0, odd = 0;
        for (int x = 20000; x < 22000; x += 2) {
            even += signal(x);
            odd += signal(x + 1);
        }
        EXPECT_NEAR(odd / even, unit.Defects().oddGain[ch], 0.006) << ch;
        EXPECT_GT(std::fabs(odd / even - 1), 0.015) << ch;
    }
}

// --- The white sheet ---------------------------------------------------------------

// A reflective calibration's white lines: from 800, after a ramp and feed of
// about 230 units, 80 lines at 1200, 2400 and 4800 dpi, read through rows up
// to 200 units ahead (binned at 1200 and 2400). Every line of every row lies
// on the sheet: the red channel, whose rows look furthest ahead, reads the
// last line as bright as the first (the start strip beyond is 15 % darker).
struct SheetCase {
    const char* name;
    int divider;
    double pitch;  // units a line (half steps: one unit a step)
};

class WhiteSheetTest : public ::testing::TestWithParam<SheetCase> {};

TEST_P(WhiteSheetTest, HoldsEveryWhiteLineOfACalibration) {
    const SheetCase& c = GetParam();
    ImageSession s("");
    s.MoveTo(800 - 40);
    ScanProgram p;
    p.divider = c.divider;
    p.windowStart = c.divider == 1 ? 20000 : c.divider == 2 ? 10000 : 5000;
    p.windowPixels = 2000;
    p.lines = 80;
    p.motion = true;
    p.stepType = 1;
    p.scanPeriod = 3000;
    p.linePeriod = static_cast<uint32_t>(c.pitch * p.scanPeriod);  // pitch steps a line
    p.rampEntries = 4;
    p.feed = 266;  // with the ramp 270 units: a little more than a calibration's
    const auto d = s.Scan(p);
    ASSERT_EQ(d.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    const uint32_t out = p.OutPixels();
    const auto at = [&](uint32_t line, uint32_t i, int ch) {
        return static_cast<double>(Sample16(d, (static_cast<size_t>(line) * out + i) * 3 + ch));
    };
    // Column by column against the first line: on the strip every column
    // would read 15 % lower; dust darkens a few columns of a few lines.
    for (int ch = 0; ch < 3; ++ch) {
        for (uint32_t line = 1; line < p.lines; ++line) {
            uint32_t darker = 0;
            for (uint32_t i = 0; i < out; ++i) darker += at(line, i, ch) < 0.95 * at(0, i, ch) ? 1 : 0;
            ASSERT_LT(darker, out / 20) << ch << " line " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, WhiteSheetTest,
                         ::testing::Values(SheetCase{"At1200", 4, 4}, SheetCase{"At2400", 2, 2},
                                           SheetCase{"At4800", 1, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Dust on the sheet darkens a few lines of some columns: a plain column mean
// over a calibration's lines takes it in, the trimmed mean (skip the
// brightest ninth, average the next two) does not.
TEST(SimWhiteSheet, DustSpoilsThePlainColumnMeanButNotTheTrimmedOne) {
    ImageSession s("seed=4242");  // a unit whose dust is known to reach these columns
    ScanProgram p = FullLine();
    p.windowStart = g::kFirstActiveSensorPixel + 8000;
    p.windowPixels = 16000;
    p.lines = 80;
    p.motion = true;
    p.stepType = 1;
    p.scanPeriod = 4000;
    p.linePeriod = 4000 * 4;  // 4 units a line, longer than the window
    p.rampEntries = 4;
    p.feed = 100;
    const uint32_t out = p.OutPixels();
    std::vector<double> plain[2], trimmed[2];
    // Two passes over different parts of the sheet: the same columns, other dust.
    const uint32_t starts[2] = {460, 900};
    for (int pass = 0; pass < 2; ++pass) {
        s.MoveTo(starts[pass]);
        const auto d = s.Scan(p);
        ASSERT_EQ(d.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
        for (uint32_t i = 0; i < out; ++i) {
            std::vector<double> col(p.lines);
            for (uint32_t l = 0; l < p.lines; ++l) col[l] = Sample16(d, (static_cast<size_t>(l) * out + i) * 3 + 2);
            plain[pass].push_back(std::accumulate(col.begin(), col.end(), 0.0) / p.lines);
            std::sort(col.begin(), col.end(), std::greater<double>());
            const size_t n = col.size();
            trimmed[pass].push_back(std::accumulate(col.begin() + n / 9, col.begin() + n * 3 / 9, 0.0) /
                                    static_cast<double>(n * 3 / 9 - n / 9));
        }
    }
    int plainOff = 0, trimmedOff = 0;
    for (uint32_t i = 0; i < out; ++i) {
        if (std::fabs(plain[0][i] / plain[1][i] - 1) > 0.01) ++plainOff;
        if (std::fabs(trimmed[0][i] / trimmed[1][i] - 1) > 0.01) ++trimmedOff;
    }
    EXPECT_GT(plainOff, 10);
    EXPECT_EQ(trimmedOff, 0);
}

// --- Lamp afterglow and the noise seed ------------------------------------------

TEST(SimLamp, SwitchedOffLampDiesAwayInTensOfMilliseconds) {
    ImageSession s("");
    s.MoveTo(800);
    ScanProgram p;
    p.windowStart = 5000;
    const auto level = [&](const std::vector<uint8_t>& d) {
        double m = 0;
        for (uint32_t i = 0; i < p.OutPixels(); ++i) m += Sample16(d, 3 * i + 1) / static_cast<double>(p.OutPixels());
        return m;
    };
    const double lit = level(s.Scan(p));
    s.LampOff();
    s.Sleep(1000);
    const double black = level(s.Scan(p));
    s.LampOn();
    s.Scan(p);
    struct Case {
        uint32_t waitMs;
        double lo, hi;  // share of the lit signal still seen
    } cases[] = {{0, 0.3, 1.0}, {20, 0.03, 0.35}, {60, 0.0, 0.02}, {200, 0.0, 0.0005}};
    for (const Case& c : cases) {
        ASSERT_TRUE(s.Write(0x03, 0x00));
        if (c.waitMs) s.Sleep(c.waitMs);
        const double share = (level(s.Scan(p)) - black) / (lit - black);
        EXPECT_GE(share, c.lo) << c.waitMs;
        EXPECT_LE(share, c.hi) << c.waitMs;
        s.LampOn();
        s.Sleep(100);
    }
}

TEST(SimOptions, NoiseSeedRepeatsTheUnitWithOtherNoise) {
    ScanProgram p;
    p.windowStart = 5000;
    p.lines = 20;
    const auto scan = [&](const std::string& options) {
        ImageSession s("noise=1," + options);
        s.MoveTo(800);
        return s.Scan(p);
    };
    // Without noiseseed= the noise follows the unit's seed (so spelling it
    // out names the same machine, see MachineIdentityTest).
    Options parsed;
    std::string error;
    ASSERT_TRUE(ParseOptions("seed=777001", parsed, error));
    EXPECT_EQ(parsed.noiseSeed, 777001u);
    const auto a = scan("seed=777001");
    const auto c = scan("seed=777001,noiseseed=5");
    const auto other = scan("seed=777002,noiseseed=5");
    ASSERT_EQ(a.size(), c.size());
    EXPECT_NE(a, c);
    // The same unit: column means over the lines agree within the noise;
    // another unit's differ by its PRNU.
    const uint32_t out = p.OutPixels();
    const auto spread = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        double sum = 0;
        for (uint32_t i = 0; i < out; ++i) {
            double mx = 0, my = 0;
            for (uint32_t l = 0; l < p.lines; ++l) {
                mx += Sample16(x, (static_cast<size_t>(l) * out + i) * 3 + 1);
                my += Sample16(y, (static_cast<size_t>(l) * out + i) * 3 + 1);
            }
            sum += std::fabs(mx - my) / my;
        }
        return sum / out;
    };
    EXPECT_LT(spread(a, c), 0.003);
    EXPECT_GT(spread(c, other), 0.006);
}

// --- Where the shading memory applies ----------------------------------------------

// An ideal table from a raw white and black line, written where the ASIC
// reads slot q - 18 for read-out pixel q, flattens the white line; the same
// table one slot early or late puts every pixel's correction on its
// neighbour, and the flaws show as streaks.
struct PlacementCase {
    const char* name;
    int divider;
    int shift;          // slots added to the right placement
    double maxSpread;   // column non-uniformity allowed (or required above)
};

class ShadingPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ShadingPlacementTest, OneSlotOffShowsAsStreaks) {
    const PlacementCase& c = GetParam();
    ImageSession s("");
    s.MoveTo(800);
    ScanProgram p;
    p.divider = c.divider;
    p.windowStart = c.divider == 1 ? 12000 : 3000;
    p.windowPixels = 4000;
    p.gain = 200;
    const auto white = s.Scan(p);
    s.LampOff();
    const auto dark = s.Scan(p);
    s.LampOn();
    const double unit = 0x2000, target = 50000;
    std::vector<uint8_t> memory;
    // Pixels whose gain is out of the coefficient's range (dead, very weak)
    // cannot be corrected; they are left out of the statistics.
    std::vector<bool> correctable(3 * size_t{p.windowPixels}, true);
    for (uint32_t i = 0; i < p.windowPixels; ++i) {
        const int64_t slot = int64_t{p.windowStart} + i - kShadingSlotDelay + c.shift;
        for (int ch = 0; ch < 3; ++ch) {
            const double w = Sample16(white, 3 * i + ch), b = Sample16(dark, 3 * i + ch);
            double coef = w > b ? target * unit / (w - b) : 1e9;
            if (coef > 65535) {
                correctable[3 * i + ch] = false;
                coef = unit;
            }
            PutShadingSlot(memory, static_cast<uint32_t>(slot), ch, static_cast<uint16_t>(b), static_cast<uint16_t>(coef));
        }
    }
    s.WriteShading(memory);
    p.reg01 = 0x21;
    const auto flat = s.Scan(p);
    ASSERT_EQ(flat.size(), white.size());
    for (int ch = 0; ch < 3; ++ch) {
        // Column non-uniformity, leaving out the window's ends.
        double sum = 0, sq = 0;
        int n = 0;
        for (uint32_t i = 2; i + 2 < p.windowPixels; ++i) {
            if (!correctable[3 * i + ch]) continue;
            const double v = Sample16(flat, 3 * i + ch);
            sum += v;
            sq += v * v;
            ++n;
        }
        const double mean = sum / n, spread = std::sqrt(std::max(0.0, sq / n - mean * mean)) / mean;
        RecordProperty("spread" + std::to_string(ch), std::to_string(spread));
        if (c.shift == 0) {
            EXPECT_NEAR(mean, target, 0.002 * target) << ch;
            EXPECT_LT(spread, c.maxSpread) << ch;
        } else {
            EXPECT_GT(spread, c.maxSpread) << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, ShadingPlacementTest,
                         ::testing::Values(PlacementCase{"FullResolutionRight", 1, 0, 0.001},
                                           PlacementCase{"FullResolutionOneEarly", 1, -1, 0.02},
                                           PlacementCase{"FullResolutionOneLate", 1, +1, 0.02},
                                           PlacementCase{"BinnedRight", 4, 0, 0.001},
                                           PlacementCase{"BinnedOneEarly", 4, -1, 0.008},
                                           PlacementCase{"BinnedOneLate", 4, +1, 0.008}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Where a scan's pixels lie -------------------------------------------------------

double Psnr16(const std::vector<double>& a, const std::vector<uint16_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = a[i] - b[i];
        se += e * e;
    }
    const double mse = se / static_cast<double>(a.size());
    return mse <= 0 ? 200.0 : 10.0 * std::log10(65535.0 * 65535.0 / mse);
}

// A 300-dpi colour scan of the built-in chart, programmed as a correct
// driver would (read-out divider 4, window at the document origin, the first
// line where the red rows see the origin), corrected per pixel from the
// unit's own raw white and black with no noise, matches the truth: the truth
// integrates the same box as the sensor. A window one read-out pixel (4
// units) off the origin does not, nor does a truth four units lower.
struct TruthCase {
    const char* name;
    int windowShift;      // read-out pixels added to the right window start
    uint32_t truthTop;    // units the truth's window lies below the scan's
    double minPsnr, maxPsnr;
};

class IdealScanTest : public ::testing::TestWithParam<TruthCase> {};

TEST_P(IdealScanTest, MatchesTheTruthAt300Dpi) {
    const TruthCase& c = GetParam();
    constexpr uint32_t kPixels = 2550;  // the page's width at 300 dpi
    constexpr uint32_t kLines = 1950;   // down to the grey ramp's end
    constexpr uint32_t kPitch = 16;
    constexpr uint32_t kBlueDelay = 12, kGreenDelay = 6;  // 192 and 96 units
    ImageSession s("");
    ScanProgram p;
    p.divider = 4;
    // Read-out pixel k starts at physical 4k + 96; the origin (x 412) is
    // physical 2556: read-out pixel 615.
    p.windowStart = static_cast<uint32_t>((g::kDocumentOriginX + g::kFirstActiveSensorPixel - 96) / 4) + c.windowShift;
    p.windowPixels = kPixels * 4;
    p.dpiSet = 1200;
    p.motion = true;
    p.stepType = 1;  // one unit a half step
    p.scanPeriod = 750;
    p.linePeriod = 750 * kPitch;
    p.rampEntries = 4;
    p.feed = 100;
    const uint32_t travel = p.rampEntries + p.feed;
    const uint32_t out = p.OutPixels();
    ASSERT_EQ(out, kPixels);

    // Raw white: the sheet, the brightest of 40 lines per pixel (dust covers
    // a column for a line or two at most). Raw black: the lamp off.
    p.lines = 40;
    s.MoveTo(700 - travel);
    const auto sheet = s.Scan(p);
    ASSERT_EQ(sheet.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    std::vector<double> white(3 * size_t{out}, 0), black(3 * size_t{out}, 0);
    for (uint32_t l = 0; l < p.lines; ++l)
        for (size_t i = 0; i < 3 * size_t{out}; ++i)
            white[i] = std::max<double>(white[i], Sample16(sheet, l * 3 * size_t{out} + i));
    s.LampOff();
    p.lines = 1;
    const auto dark = s.Scan(p);
    for (size_t i = 0; i < 3 * size_t{out}; ++i) black[i] = Sample16(dark, i);
    s.LampOn();

    // The chart: line 0's red rows start at the origin (the binned box runs
    // from the even row over a line of travel).
    p.lines = kLines + kBlueDelay;
    const double firstLine = g::kDocumentOriginY - 192;
    s.MoveTo(static_cast<uint32_t>(firstLine) - travel);
    const auto chart = s.Scan(p);
    ASSERT_EQ(chart.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    std::vector<double> scan(3 * size_t{out} * kLines);
    for (uint32_t j = 0; j < kLines; ++j)
        for (uint32_t i = 0; i < out; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t raw = j + (ch == 0 ? 0 : ch == 1 ? kGreenDelay : kBlueDelay);
                const size_t k = 3 * size_t{i} + ch;
                const double v = (Sample16(chart, raw * 3 * size_t{out} + k) - black[k]) / (white[k] - black[k]);
                scan[(size_t{j} * out + i) * 3 + ch] = std::clamp(v, 0.0, 1.0) * 65535.0;
            }

    const Scene scene;
    TruthRequest r;
    r.xDpi = r.yDpi = 300;
    r.bitsPerPixel = 48;
    r.width = kPixels * kPitch;
    r.length = kLines * kPitch;
    r.top = c.truthTop;
    TruthImage truth;
    ASSERT_TRUE(RenderTruth(scene, r, truth));
    ASSERT_EQ(truth.pixels, kPixels);
    ASSERT_EQ(truth.lines, kLines);
    std::vector<uint16_t> t(truth.data.size() / 2);
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(truth.data[2 * i] | truth.data[2 * i + 1] << 8);
    const double psnr = Psnr16(scan, t);
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GE(psnr, c.minPsnr);
    EXPECT_LT(psnr, c.maxPsnr);
}

INSTANTIATE_TEST_SUITE_P(Sim, IdealScanTest,
                         ::testing::Values(TruthCase{"WindowAtTheOrigin", 0, 0, 45.0, 1000.0},
                                           TruthCase{"WindowFourUnitsRight", 1, 0, 0.0, 40.0},
                                           TruthCase{"TruthFourUnitsLow", 0, 4, 0.0, 40.0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace xtr::sim::testing
