// The virtual scanner's image side, through the transport with raw register
// programming: sensor, AFE, motion, shading, gamma, the start strip and the
// data buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sim/scene/geometry.h"
#include "image_session.h"
#include "sim/asic_pipeline.h"

namespace xtr::sim::testing {
namespace {

namespace g = xtr::sim::geometry;

// --- Sensor -----------------------------------------------------------------

TEST(SimSensor, StillLineShowsOpticalBlackFallOffAndNonUniformity) {
    ImageSession s("");
    s.MoveTo(800);  // the white reference
    ScanProgram p;
    p.divider = 1;
    p.linePeriod = 46000;          // the 4800-dpi exposure
    p.windowStart = 2016;
    p.windowPixels = 41600 + 128;  // the base to the last active pixel
    const auto d = s.Scan(p);
    ASSERT_FALSE(d.empty());
    // The dark signal is structured along the line (a slow pattern, hot
    // pixels, the odd register's offset), so the signal is taken against
    // each pixel's own dark level, read with the lamp off.
    s.LampOff();
    const auto dark = s.Scan(p);
    ASSERT_EQ(dark.size(), d.size());
    const auto green = [&](uint32_t i) { return static_cast<double>(Sample16(d, 3 * i + 1)); };
    const auto signal = [&](uint32_t i) { return green(i) - Sample16(dark, 3 * i + 1); };
    // Masked pixels before the first active one read black.
    double black = 0;
    for (uint32_t i = 40; i < 120; ++i) black += green(i) / 80;
    EXPECT_LT(black, 1500);
    // Fall-off: the ends of the active line are a quarter darker than the middle.
    const auto mean = [&](uint32_t a, uint32_t b) {
        double m = 0;
        for (uint32_t i = a; i < b; ++i) m += signal(i);
        return m / (b - a);
    };
    const uint32_t active = 128;
    const double centre = mean(active + 20700, active + 20900);
    const double left = mean(active + 10, active + 210);
    const double right = mean(active + 41390, active + 41590);
    EXPECT_GT(centre, 5000);
    EXPECT_NEAR(left / centre, 0.75, 0.03);
    EXPECT_NEAR(right / centre, 0.75, 0.03);
    // Non-uniformity: neighbouring pixels differ by a few percent (PRNU and
    // the even/odd registers' gain step). A dead or weak pixel, far off its
    // neighbours, is a defect rather than spread and is left out.
    double var = 0;
    int n = 0;
    for (uint32_t i = active + 20000; i < active + 21000; ++i) {
        const double r = signal(i + 1) / signal(i) - 1;
        if (std::fabs(r) > 0.3) continue;
        var += r * r;
        ++n;
    }
    const double spread = std::sqrt(var / n);
    EXPECT_GT(spread, 0.01);
    EXPECT_LT(spread, 0.06);
}

TEST(SimSensor, NoiseIsSeededAndOffByOption) {
    ScanProgram p;
    p.windowStart = 5000;
    ImageSession quiet("");
    quiet.MoveTo(800);
    EXPECT_EQ(quiet.Scan(p), quiet.Scan(p));
    ImageSession noisy("noise=1");
    noisy.MoveTo(800);
    const auto a = noisy.Scan(p), b = noisy.Scan(p);
    ASSERT_EQ(a.size(), b.size());
    double diff = 0, level = 0;
    const size_t n = a.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        diff += std::fabs(static_cast<double>(Sample16(a, i)) - Sample16(b, i));
        level += Sample16(a, i);
    }
    EXPECT_GT(diff, 0);
    EXPECT_LT(diff / level, 0.01);  // a fraction of a percent
}

struct AfeCase {
    uint8_t gainA, gainB;
    double ratio;  // (white - black) ratio B/A
};

class AfeGainTest : public ::testing::TestWithParam<AfeCase> {};

TEST_P(AfeGainTest, GainLawScalesTheSignal) {
    const AfeCase& c = GetParam();
    ImageSession s("");
    s.MoveTo(800);
    ScanProgram p;
    p.windowStart = 5000;  // read-out pixels well inside the active area
    const auto level = [&](uint8_t gain) {
        p.gain = gain;
        const auto white = s.Scan(p);
        s.LampOff();  // black
        const auto dark = s.Scan(p);
        s.LampOn();
        double sum = 0;
        for (uint32_t i = 0; i < p.OutPixels(); ++i)
            sum += Sample16(white, 3 * i + 1) - static_cast<double>(Sample16(dark, 3 * i + 1));
        return sum / p.OutPixels();
    };
    const double a = level(c.gainA);
    const double b = level(c.gainB);
    EXPECT_NEAR(b / a, c.ratio, c.ratio * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sim, AfeGainTest,
                         ::testing::Values(AfeCase{75, 179, 2.0}, AfeCase{75, 0, 208.0 / 283},
                                           AfeCase{179, 231, 2.0}));

// The offset DAC's step per code is about 200 counts at unity gain and grows
// with the gain (part of it is amplified by the PGA); each unit's channels
// are a few percent off the nominal.
struct DacCase {
    uint8_t gain;
    double nominalStep;  // 200 x (0.85 + 0.15 x gain)
};

class OffsetDacTest : public ::testing::TestWithParam<DacCase> {};

TEST_P(OffsetDacTest, StepPerCodeFollowsTheGain) {
    const DacCase& c = GetParam();
    ImageSession s("");
    s.LampOff();
    ScanProgram p;
    p.gain = c.gain;
    const auto black = [&](uint8_t code) {
        p.offset = code;
        const auto d = s.Scan(p);
        double m = 0;
        for (uint32_t i = 0; i < p.OutPixels(); ++i) m += Sample16(d, 3 * i) / static_cast<double>(p.OutPixels());
        return m;
    };
    const double step = black(40) - black(41);
    EXPECT_NEAR(step, c.nominalStep, 0.05 * c.nominalStep);
    EXPECT_NEAR(black(96) - black(97), step, 3);  // the same step at every code
}

INSTANTIATE_TEST_SUITE_P(Sim, OffsetDacTest,
                         ::testing::Values(DacCase{75, 200.0}, DacCase{179, 200.0 * (0.85 + 0.15 * 2.0)},
                                           DacCase{250, 200.0 * (0.85 + 0.15 * 208.0 / 33.0)}));

TEST(SimAfe, OffsetDacNeedsItsMeasuredSlopeToReachTheCalibrationTarget) {
    // From code 0 the black level lies far above 2048. One step with the
    // measured slope lands on the target; the step after a gain change
    // needs the slope measured again.
    ImageSession s("");
    s.LampOff();
    ScanProgram p;
    const auto black = [&](uint8_t gain, uint8_t code) {
        p.gain = gain;
        p.offset = code;
        const auto d = s.Scan(p);
        double m = 0;
        for (uint32_t i = 0; i < p.OutPixels(); ++i) m += Sample16(d, 3 * i) / static_cast<double>(p.OutPixels());
        return m;
    };
    for (uint8_t gain : {uint8_t{75}, uint8_t{200}}) {
        const double b0 = black(gain, 0), b20 = black(gain, 20);
        EXPECT_GT(b0, 2048);
        const double slope = (b0 - b20) / 20;
        const auto code = static_cast<uint8_t>(std::lround((b0 - 2048) / slope));
        EXPECT_NEAR(black(gain, code), 2048, 150) << int(gain);
    }
    // The codes found at unity gain no longer hold at a higher gain.
    const double b0 = black(75, 0), b20 = black(75, 20);
    const auto code = static_cast<uint8_t>(std::lround((b0 - 2048) / ((b0 - b20) / 20)));
    EXPECT_GT(std::fabs(black(200, code) - 2048), 300);
}

// --- Lamp warm-up in the data -------------------------------------------------

TEST(SimLamp, ColdLampBrightensInTheData) {
    // The same unit (seed) powered up warm, for the reference: another unit
    // would differ by its own response.
    const std::string unit = UniqueSeed();
    ImageSession probe(unit);
    probe.MoveTo(800);
    ScanProgram p;
    p.windowStart = 5000;
    const auto warmData = probe.Scan(p);
    // A cold machine: the lamp starts at half brightness and approaches full.
    ImageSession c2("warm=0," + unit);
    c2.LampOff();
    c2.MoveTo(800);
    ASSERT_TRUE(c2.Write(0x03, 0x10));
    const auto green = [&](const std::vector<uint8_t>& d) {
        double m = 0;
        for (uint32_t i = 0; i < p.OutPixels(); ++i) m += Sample16(d, 3 * i + 1) / static_cast<double>(p.OutPixels());
        return m;
    };
    const double warm = green(warmData);
    const double at0 = green(c2.Scan(p));
    c2.Sleep(20000);
    const double at20 = green(c2.Scan(p));
    c2.Sleep(60000);
    const double at80 = green(c2.Scan(p));
    EXPECT_LT(at0, 0.6 * warm);
    EXPECT_GT(at20, 0.85 * warm);
    EXPECT_NEAR(at80, warm, 0.01 * warm);
}

// --- Motion and staggered rows -------------------------------------------------

// A moving colour scan at divider 1 of 64 pixels, after a ramp of four
// entries and a feed of eight quarter steps; `scanPeriod` sets the travel
// per line (23000: one unit, 46000: half a unit).
ScanProgram MovingScan(uint32_t lines, uint32_t scanPeriod) {
    ScanProgram p;
    p.divider = 1;
    p.windowStart = 20000;
    p.windowPixels = 64;
    p.lines = lines;
    p.linePeriod = 46000;
    p.motion = true;
    p.scanPeriod = scanPeriod;
    p.rampEntries = 4;
    p.feed = 8;
    return p;
}
// Where such a scan's first line stands: after the ramp and the feed.
constexpr double kMovingScanLead = (4 + 8) * 0.5;

// The mean of one colour's even or odd pixels in `line`.
double StreamLevel(const std::vector<uint8_t>& d, const ScanProgram& p, uint32_t line, int channel, int parity) {
    double m = 0;
    int n = 0;
    for (uint32_t px = static_cast<uint32_t>(parity); px < p.OutPixels(); px += 2, ++n)
        m += Sample16(d, line * p.OutPixels() * 3 + 3 * px + static_cast<uint32_t>(channel));
    return m / n;
}

TEST(SimMotion, EachStaggeredRowCrossesAHorizontalEdgeAtItsOwnOffset) {
    // 4800 dpi colour: one unit a line. The white sheet ends at
    // kWhiteSheetY1; the row looking k units ahead sees the end k lines
    // earlier than the reference row.
    ImageSession s("");
    const uint32_t y0 = static_cast<uint32_t>(g::kWhiteSheetY1) - 300;
    s.MoveTo(y0);
    const ScanProgram p = MovingScan(400, 23000);
    const auto d = s.Scan(p);
    ASSERT_EQ(d.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    const double first = y0 + kMovingScanLead;
    for (int stream = 0; stream < 6; ++stream) {
        const int channel = stream / 2, parity = stream % 2;
        // The first line where this stream's mean falls below half way.
        const auto level = [&](uint32_t line) { return StreamLevel(d, p, line, channel, parity); };
        const double hi = level(0), lo = level(p.lines - 1);
        uint32_t crossing = 0;
        while (crossing < p.lines && level(crossing) > (hi + lo) / 2) ++crossing;
        const double offsets[6] = {192, 200, 96, 104, 0, 8};
        const double expected = g::kWhiteSheetY1 - offsets[stream] - first;
        EXPECT_NEAR(crossing, expected, 1.0) << "stream " << stream;
    }
}

// Half a unit a line (9600 lines per inch): a line sees its row's
// photosites, a unit tall, over half a unit of travel, and is centred where
// the travel's middle is, as a line of any other pitch is. The mark's top
// edge then lies half way through the line whose travel's middle crosses it.
TEST(SimMotion, ALineOfHalfAUnitCentresOnItsTravel) {
    ImageSession s("noise=0");
    const uint32_t y0 = static_cast<uint32_t>(g::kLeadMarkY) - 60;  // the start strip, then the black mark
    s.MoveTo(y0);
    const ScanProgram p = MovingScan(120, 46000);
    const auto d = s.Scan(p);
    ASSERT_EQ(d.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    const double first = y0 + kMovingScanLead;
    // The blue even row is the reference row (offset 0).
    const auto level = [&](uint32_t line) { return StreamLevel(d, p, line, 2, 0); };
    const double hi = level(0), lo = level(p.lines - 1), mid = (hi + lo) / 2;
    uint32_t k = 1;
    while (k < p.lines && level(k) > mid) ++k;
    ASSERT_LT(k, p.lines);
    const double crossing = k - 1 + (level(k - 1) - mid) / (level(k - 1) - level(k));
    // The line whose travel [first + i / 2, first + (i + 1) / 2] has its
    // middle on the edge.
    const double expected = (g::kLeadMarkY - first) / 0.5 - 0.5;
    EXPECT_NEAR(crossing, expected, 0.25);
}

TEST(SimMotion, TheRampEndsAtScanSpeedWhateverTheAccelerationCount) {
    // The driver rounds the acceleration count up to whole table
    // multiples; the first line still comes after the ramp up to the scan
    // period and the feed, where its positioning expects it.
    ScanProgram p;
    p.divider = 1;
    p.windowStart = 20000;
    p.windowPixels = 64;
    p.lines = 60;
    p.linePeriod = 46000;
    p.motion = true;
    p.scanPeriod = 23000;
    p.rampEntries = 5;
    p.feed = 3;  // whole units of travel, so the machine comes back to the same place
    const auto scanWith = [&](uint32_t bound) {
        ImageSession s("seed=901");
        s.MoveTo(static_cast<uint32_t>(g::kWhiteSheetY1) - 220);
        p.accelBound = bound;
        return s.Scan(p);
    };
    EXPECT_EQ(scanWith(5), scanWith(8));
}

TEST(SimMotion, StillScanTakesEveryLineFromOnePlace) {
    ImageSession s("");
    s.MoveTo(static_cast<uint32_t>(g::kWhiteSheetY1) - 100);  // red rows past the edge, blue not
    ScanProgram p;
    p.lines = 20;
    const auto d = s.Scan(p);
    const size_t lb = p.LineBytes();
    for (uint32_t line = 1; line < p.lines; ++line)
        EXPECT_TRUE(std::equal(d.begin(), d.begin() + static_cast<long>(lb), d.begin() + static_cast<long>(line * lb)));
    EXPECT_EQ(s.Read24(0x48), static_cast<uint32_t>(g::kWhiteSheetY1) - 100);
}

TEST(SimTransparency, FilmLampLightsOnlyTheUnitsLightWindow) {
    // The lamp detection's scan: film lamp, 300 dpi grey-level view of 280
    // lines from 2400, high gain. Only the light window is bright; the
    // holder around it stays at the black level.
    ImageSession s("tpu=1");
    ASSERT_TRUE(s.Write(0x03, 0x30));  // film lamp instead of the reflective one
    s.MoveTo(2400);
    ScanProgram p;
    p.windowStart = 4080;
    p.windowPixels = 3400;
    p.dpiSet = 1200;
    p.lines = 280;
    p.linePeriod = 22500;
    p.motion = true;
    p.scanPeriod = 22500 * 300 / 9600;
    p.gain = 250;
    p.offset = 64;
    p.wide = false;
    const auto d = s.Scan(p);
    ASSERT_EQ(d.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    const auto lineMean = [&](uint32_t line) {
        double m = 0;
        for (uint32_t i = 0; i < p.OutPixels(); ++i) m += d[line * p.LineBytes() + 3 * i + 1];
        return m / p.OutPixels();
    };
    const double first = 2400 + (4 + 4) * 0.5;  // after ramp and feed (quarter steps)
    for (uint32_t line = 0; line < p.lines; line += 10) {
        const double y = first + line * 16 + 96;  // green rows
        const bool inWindow = y > g::kLightWindowY0 + 16 && y + 16 < g::kLightWindowY1 - 16;
        const bool outside = y + 120 < g::kLightWindowY0 || y > g::kLightWindowY1 + 120;
        if (inWindow) {
            EXPECT_GT(lineMean(line), 200) << line;
        }
        if (outside) {
            // Below 128: the detection's stretch takes it as the minimum.
            EXPECT_LT(lineMean(line), 100) << line;
        }
    }
}

// --- Start strip -------------------------------------------------------------

// The start-position search of initialization, run on a raw 600-dpi grey scan
// programmed as the built-in profile does it: lead row and side column.
void FindEdges(const std::vector<uint8_t>& img, int w, int h, int& leadRow, int& sideCol) {
    const auto px = [&](int x, int y) { return static_cast<int>(img[static_cast<size_t>(y) * w + x]); };
    const auto darkRun = [&](int x, int y, bool down) {
        int n = 0;
        for (int i = 0; i < 40; ++i) {
            const int xx = down ? x : x + i, yy = down ? y + i : y;
            if (xx < w && yy < h && px(xx, yy) <= 70) ++n;
        }
        return n;
    };
    long sum = 0;
    int hits = 0;
    for (int x = 300; x < w; ++x) {
        int best = 0, found = 0;
        for (int y = 1; y < h - 40; ++y) {
            const int drop = px(x, y) - px(x, y + 1);
            if (drop > best) {
                best = drop;
                if (darkRun(x, y, true) > 20) found = y;
            }
            if (best > 30) break;
        }
        if (found > 0) sum += found, ++hits;
    }
    leadRow = hits >= 10 ? static_cast<int>(sum / hits) : -1;
    sum = 0;
    hits = 0;
    for (int y = leadRow + 20; leadRow >= 0 && y < std::min(leadRow + 45, h); ++y) {
        int best = 0, found = 0;
        for (int x = 30; x < w - 1 && x < 200; ++x) {
            const int drop = px(x, y) - px(x + 1, y);
            if (drop > best) {
                best = drop;
                if (darkRun(x, y, false) > 20) found = x;
            }
            if (best > 30) break;
        }
        if (found > 0) sum += found, ++hits;
    }
    sideCol = hits >= 10 ? static_cast<int>(sum / hits) : -1;
}

TEST(SimStartStrip, SearchScanFindsTheMarksWhereTheDriverExpectsThem) {
    ImageSession s("noise=1");
    s.MoveTo(static_cast<uint32_t>(g::kReflectiveStartY));
    ScanProgram p;
    p.divider = 4;
    p.colour = false;
    p.wide = false;
    p.windowStart = 480;  // 2016 in physical pixels
    p.windowPixels = 5104;
    p.dpiSet = 2400;      // 600 dpi out of 1200
    p.lines = 125;
    p.motion = true;
    p.scanPeriod = 750;
    p.rampEntries = 79;   // the driver's Fill for the search's table: 79 (0x21 = 20 x 4 bounds it)
    p.feed = 400;
    p.gain = 250;
    p.offset = 96;
    const auto img = s.Scan(p);
    ASSERT_EQ(img.size(), 2552u * 125u);
    int lead = 0, side = 0;
    FindEdges(img, 2552, 125, lead, side);
    EXPECT_EQ(lead * 8 + 1200, g::kLeadEdgeOffset);
    EXPECT_EQ(side * 8, g::kSideEdgeOffset);
}

// --- Shading -----------------------------------------------------------------

struct ShadingCase {
    const char* name;
    int divider;
    uint32_t dpiSet;
    bool perOutput;    // 0x01 bit 1
    bool unit4000;     // 0x06 bit 3
};

class ShadingTest : public ::testing::TestWithParam<ShadingCase> {};

TEST_P(ShadingTest, KnownTableFlattensAFlatField) {
    const ShadingCase& c = GetParam();
    ImageSession s("");
    s.MoveTo(800);
    ASSERT_TRUE(s.Write(0x06, c.unit4000 ? 0xD8 : 0xD0));
    ScanProgram p;
    p.divider = c.divider;
    p.windowStart = c.divider == 1 ? 4000 : 600;  // active pixels in either mode
    p.windowPixels = 1200;
    p.gain = 200;  // white near 35000: coefficients below twice the unit
    p.dpiSet = c.dpiSet;
    const uint32_t out = p.OutPixels();
    // Measure the raw white and black of every pixel the table will correct.
    ScanProgram raw = p;
    if (!c.perOutput) raw.dpiSet = 4800;  // per read-out pixel
    const uint32_t cells = raw.OutPixels();
    const auto white = s.Scan(raw);
    s.LampOff();
    const auto dark = s.Scan(raw);
    s.LampOn();
    const double unit = c.unit4000 ? 0x4000 : 0x2000;
    const double target = 50000;
    std::vector<uint8_t> memory(static_cast<size_t>((p.windowStart + cells) / 42 + 2) * 512, 0);
    // Pixels whose gain lies beyond the coefficient's range (dead, very
    // weak) cannot be corrected.
    std::vector<uint32_t> uncorrectable;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t slot = c.perOutput ? i : p.windowStart + i - static_cast<uint32_t>(kShadingSlotDelay);
        for (int ch = 0; ch < 3; ++ch) {
            const double w = Sample16(white, 3 * i + ch), b = Sample16(dark, 3 * i + ch);
            double coef = w > b ? target * unit / (w - b) : 1e9;
            if (coef > 65535) {
                if (ch == 1) uncorrectable.push_back(i);
                coef = unit;
            }
            PutShadingSlot(memory, slot, ch, static_cast<uint16_t>(b), static_cast<uint16_t>(coef));
        }
    }
    s.WriteShading(memory);

    p.reg01 = static_cast<uint8_t>(0x21 | (c.perOutput ? 0x02 : 0));
    const auto flat = s.Scan(p);
    const auto before = s.Scan(raw);
    // The output pixels an uncorrectable cell falls in are left out.
    const auto spoilt = [&](uint32_t j) {
        for (uint32_t cell : uncorrectable)
            if (static_cast<uint64_t>(cell) * out / cells == j) return true;
        return false;
    };
    double lo = 1e9, hi = 0, rawLo = 1e9, rawHi = 0;
    for (uint32_t i = 0; i < out; ++i) {
        if (spoilt(i)) continue;
        const double v = Sample16(flat, 3 * i + 1);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    for (uint32_t i = 0; i < cells; ++i) {
        const double v = Sample16(before, 3 * i + 1);
        rawLo = std::min(rawLo, v);
        rawHi = std::max(rawHi, v);
    }
    EXPECT_GT(rawHi - rawLo, 0.03 * rawHi) << "the raw field must not be flat already";
    EXPECT_NEAR(lo, target, 0.003 * target);
    EXPECT_NEAR(hi, target, 0.003 * target);
}

INSTANTIATE_TEST_SUITE_P(Sim, ShadingTest,
                         ::testing::Values(ShadingCase{"PerReadoutPixel", 4, 4800, false, false},
                                           ShadingCase{"PerReadoutPixelResampled", 4, 2400, false, true},
                                           ShadingCase{"PerReadoutPixelFullRes", 1, 4800, false, false},
                                           ShadingCase{"PerOutputPixel", 4, 2400, true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Gamma -------------------------------------------------------------------

struct GammaCase {
    const char* name;
    uint8_t flags;                         // register 0x08
    std::vector<uint16_t> (*table)();      // 256 entries
    uint8_t (*expected)(uint16_t sample);  // what the ASIC must deliver
};

std::vector<uint16_t> Identity() {
    std::vector<uint16_t> t(256);
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint16_t>(256 * v);
    return t;
}
std::vector<uint16_t> Inverted() {
    std::vector<uint16_t> t(256);
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint16_t>(65535 - 256 * v);
    return t;
}
// A curve that starts at level 16 and ends at level 200 (both flags), rising
// as identity x 2 in between.
std::vector<uint16_t> Clipped() {
    std::vector<uint16_t> t(256, 0);
    t[0] = 16;
    for (int v = 16; v <= 200; ++v) t[v] = static_cast<uint16_t>(v == 16 ? 0 : (v - 16) * 128);
    for (int v = 201; v < 255; ++v) t[v] = 0xFFFF;
    t[255] = 200;
    return t;
}

// A curve that jumps from level 0 to 255 at input 32768, as the driver
// converts it: the skipped levels 1..254 share level 0's threshold.
std::vector<uint16_t> Step() {
    std::vector<uint16_t> t(256, 0);
    t[255] = 32768;
    return t;
}
// A curve that climbs 40 levels every 4096 inputs up to 240, and jumps to 255
// at input 61440.
std::vector<uint16_t> Stairs() {
    std::vector<uint16_t> t(256, 0);
    uint16_t previous = 0;
    for (int v = 0; v < 256; ++v) {
        const int step = v == 255 ? 15 : v / 40;
        if (v == 255 || v % 40 == 0) previous = static_cast<uint16_t>(4096 * step);
        t[v] = previous;
    }
    return t;
}

TEST(SimGamma, TablesMapAsUploaded) {
    const GammaCase cases[] = {
        {"identity", 0x00, Identity, [](uint16_t s) { return static_cast<uint8_t>(s >> 8); }},
        {"inverted", 0x00, Inverted, [](uint16_t s) { return static_cast<uint8_t>(255 - (s >> 8) - ((s & 0xFF) ? 1 : 0) + ((s & 0xFF) ? 1 : 0)); }},
        {"clipped", 0x3F, Clipped,
         [](uint16_t s) { return static_cast<uint8_t>(std::min(200, 16 + s / 128)); }},
        {"step", 0x00, Step, [](uint16_t s) { return static_cast<uint8_t>(s < 32768 ? 0 : 255); }},
        {"stairs", 0x00, Stairs,
         [](uint16_t s) { return static_cast<uint8_t>(s >= 4096 * 15 ? 255 : std::min(240, 40 * (s / 4096))); }},
    };
    for (const GammaCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSession s("");
        s.MoveTo(800);
        ScanProgram p;
        p.windowStart = 500;
        p.windowPixels = 2000;
        const auto wide = s.Scan(p);
        const auto table = c.table();
        for (int ch = 0; ch < 3; ++ch) s.WriteWords(static_cast<uint16_t>(0x100 * ch), table);
        ASSERT_TRUE(s.Write(0x08, c.flags));
        p.wide = false;
        p.gamma = true;
        const auto narrow = s.Scan(p);
        ASSERT_EQ(narrow.size() * 2, wide.size());
        int mismatches = 0;
        for (size_t i = 0; i < narrow.size(); ++i) {
            const uint16_t sample = Sample16(wide, i);
            uint8_t want = c.expected(sample);
            if (std::string(c.name) == "inverted") want = static_cast<uint8_t>(sample <= 65535 - 256 * 255 ? 255 : (65535 - sample) / 256);
            if (narrow[i] != want) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(SimGamma, EightBitWithoutGammaTakesTheHighByte) {
    ImageSession s("");
    s.MoveTo(800);
    ScanProgram p;
    const auto wide = s.Scan(p);
    p.wide = false;
    const auto narrow = s.Scan(p);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_EQ(narrow[i], Sample16(wide, i) >> 8) << i;
}

// --- Formats -----------------------------------------------------------------

TEST(SimFormat, LineSizesFollowThePixelFormat) {
    ImageSession s("");
    s.MoveTo(800);
    const struct {
        bool colour, wide, lineArt;
        uint32_t bytes;  // for 200 read-out pixels at dpiSet 4800
    } cases[] = {{true, true, false, 1200}, {true, false, false, 600}, {false, true, false, 400},
                 {false, false, false, 200}, {false, false, true, 25}};
    for (const auto& c : cases) {
        ScanProgram p;
        p.colour = c.colour;
        p.wide = c.wide;
        p.lineArt = c.lineArt;
        p.lines = 3;
        ASSERT_EQ(p.LineBytes(), c.bytes);
        const auto d = s.Scan(p);
        EXPECT_EQ(d.size(), 3u * c.bytes);
        if (c.lineArt) {
            // White paper: no dark bits.
            EXPECT_EQ(std::count(d.begin(), d.end(), 0), static_cast<long>(d.size()));
        }
    }
}

// --- Data port ---------------------------------------------------------------

TEST(SimDataPort, StatusAndCountFollowTheBuffer) {
    ImageSession s("");
    s.MoveTo(800);
    ScanProgram p;
    p.lines = 50;
    p.linePeriod = 12000;  // 3.6 ms a line
    EXPECT_EQ(s.Status() & 0x70, 0x00);
    s.Start(p);
    EXPECT_EQ(s.Status() & 0x70, 0x60);  // scanning, waiting for data
    EXPECT_EQ(s.Read24(0x42), 0u);
    s.Sleep(40);
    const uint32_t ready = s.Read24(0x42);
    EXPECT_GE(ready, 9u * p.LineBytes());
    EXPECT_LE(ready, 11u * p.LineBytes());
    EXPECT_EQ(ready % p.LineBytes(), 0u);
    EXPECT_NE(s.Status() & 0x10, 0);
    // A read takes what is there and no more than asked.
    const auto part = s.ReadImage(1000);
    EXPECT_EQ(part.size(), 1000u);
    s.Sleep(1000);
    const auto rest = s.ReadImage(p.LineBytes() * p.lines);
    EXPECT_EQ(part.size() + rest.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
    EXPECT_EQ(s.Status() & 0x70, 0x00);
}

TEST(SimDataPort, FullBufferPausesTheScanWithoutLosingALine) {
    // 48-bit lines of the full sensor at 4800 dpi: 250 KB each; the 4 MB
    // buffer holds 16 of them. The same scan read at once and read late
    // must deliver identical data.
    const std::string path = TracePath("pause");
    ScanProgram p;
    p.divider = 1;
    p.windowStart = 2144;
    p.windowPixels = 41600;
    p.lines = 40;
    p.linePeriod = 46000;
    p.motion = true;
    p.scanPeriod = 23000;
    const auto run = [&](const std::string& options, bool late) {
        ImageSession s(options);
        s.MoveTo(static_cast<uint32_t>(g::kWhiteSheetY1) - 30);
        s.Start(p);
        if (late) s.Sleep(5000);
        auto d = s.ReadImage(p.LineBytes() * p.lines);
        EXPECT_EQ(d.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
        return d;
    };
    const auto prompt = run("seed=77", false);
    const auto late = run("seed=77,trace=" + path, true);
    ASSERT_EQ(prompt.size(), late.size());
    const auto diff = std::mismatch(prompt.begin(), prompt.end(), late.begin());
    EXPECT_EQ(diff.first, prompt.end()) << "first difference in line "
                                        << (diff.first - prompt.begin()) / p.LineBytes();
    const auto lines = ReadLines(path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "event scan pause 16"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "event scan resume 16"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "event scan end"), lines.end());
}

}  // namespace
}  // namespace xtr::sim::testing
