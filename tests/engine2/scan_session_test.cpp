// Scans against the virtual scanner with its built-in chart, compared with
// the virtual scanner's truth rendering of the same window: every scan
// delivers exactly its lines, each channel correlates with the truth after a
// linear fit of levels (shading is not calibrated), the image sits within
// one output pixel of the truth, and at 2400 and 4800 dpi the three colour
// channels are registered to each other within half a pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "platform/clock.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"
#include "xtrb5152.h"

namespace {

constexpr const char* kDevice = "sim:noise=0,warm=1";

struct ScanSettings {
    const char* name;
    uint8_t sourceKind;  // 0 reflective, 1 film
    uint8_t lamp;        // 1, 4, 8
    uint16_t dpi;
    uint8_t bits;
    uint16_t left, top, width, length;  // 1/4800 inch
};

struct Scan {
    uint32_t lineSize = 0;
    uint32_t lines = 0;
    std::vector<uint8_t> data;
};

uint16_t Status() {
    uint16_t s = 0;
    GetScannerStatus(0, &s);
    return s;
}

std::vector<uint16_t> IdentityCurve() {
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i);
    return curve;
}

// One scan through the exports, in the front end's calling order, with the
// gamma curve `curve` for every channel (identity when empty).
::testing::AssertionResult RunScan(const ScanSettings& s, Scan& out, std::vector<uint16_t> curve = {}) {
    if (!FindScannerEx(0, kDevice)) return ::testing::AssertionFailure() << "FindScannerEx " << std::hex << Status();
    if (!InitializeScanner(0)) return ::testing::AssertionFailure() << "InitializeScanner " << std::hex << Status();
    // SetLamp names the lamp the scan parameters take as the source (warm=1:
    // the lamp is at full brightness at once, the warm-up ends quickly). A
    // front end calls again while it answers "warming" (0xA4nn) or "motor
    // running" (0x9601: the film carriage of a previous scan still returns).
    uint16_t code = 0;
    for (int pass = 0; pass < 200; ++pass) {
        const XTR_BOOL ok = SetLamp(0, s.lamp);
        code = Status();
        if (ok || ((code >> 8) != 0xA4 && code != XTR_STATUS_MOTOR_RUNNING)) break;
        // The device's clock while it is open: the carriage moves on meanwhile.
        if (code == XTR_STATUS_MOTOR_RUNNING) xtr::platform::SleepMs(100);
    }
    if (code != 0) return ::testing::AssertionFailure() << "SetLamp(" << int{s.lamp} << ") " << std::hex << code;
    ScanParameter p{};
    p.xResolution = p.yResolution = s.dpi;
    p.left = s.left;
    p.top = s.top;
    p.width = s.width;
    p.length = s.length;
    p.sourceKind = s.sourceKind;
    p.bitsPerPixel = s.bits;
    if (!SetScanParameter(0, &p)) return ::testing::AssertionFailure() << "SetScanParameter " << std::hex << Status();
    if (curve.empty()) curve = IdentityCurve();
    if (!SetGamma(0, curve.data(), 0, 0)) return ::testing::AssertionFailure() << "SetGamma " << std::hex << Status();
    XtrDataStatus status{};
    GetDataStatus(0, &status);
    out.lineSize = status.lineSize;
    out.lines = status.lines;
    if (!StartScanEx(0, 0)) {
        StopScanEx(0, 0);
        return ::testing::AssertionFailure() << "StartScanEx " << std::hex << Status();
    }
    out.data.assign(static_cast<size_t>(out.lineSize) * out.lines, 0);
    // Blocks of up to 16 lines, as a front end reads.
    for (uint32_t done = 0; done < out.lines;) {
        const uint32_t n = std::min<uint32_t>(16, out.lines - done);
        if (!ReadScan(0, 0, out.data.data() + static_cast<size_t>(done) * out.lineSize, n * out.lineSize)) {
            const uint16_t code = Status();
            StopScanEx(0, 0);
            return ::testing::AssertionFailure() << "ReadScan at line " << done << " status " << std::hex << code;
        }
        done += n;
    }
    if (!StopScanEx(0, 0)) return ::testing::AssertionFailure() << "StopScanEx " << std::hex << Status();
    TerminateScanner(0);
    return ::testing::AssertionSuccess();
}

// A channel of an image as doubles: channel c of each pixel.
struct Plane {
    int w = 0, h = 0;
    std::vector<double> v;
    double at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

Plane Channel(const uint8_t* data, uint32_t lineBytes, uint32_t pixels, uint32_t lines, int bits, int c) {
    // A line-art line holds whole bytes only.
    if (bits == 1) pixels = std::min(pixels, lineBytes * 8);
    Plane p;
    p.w = static_cast<int>(pixels);
    p.h = static_cast<int>(lines);
    p.v.resize(static_cast<size_t>(pixels) * lines);
    const int channels = bits >= 24 ? 3 : 1;
    const int sampleBytes = (bits == 16 || bits == 48) ? 2 : 1;
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* line = data + static_cast<size_t>(y) * lineBytes;
        for (uint32_t x = 0; x < pixels; ++x) {
            double value;
            if (bits == 1) {
                value = (line[x / 8] >> (7 - x % 8)) & 1;
            } else {
                const size_t at = (static_cast<size_t>(x) * channels + c) * sampleBytes;
                value = sampleBytes == 2 ? (line[at] | (line[at + 1] << 8)) : line[at];
            }
            p.v[static_cast<size_t>(y) * pixels + x] = value;
        }
    }
    return p;
}

// Correlation of `a` shifted by (dx, dy) against `b` over their common
// interior (a margin of 4 pixels); the best linear fit of levels is implied.
double Correlation(const Plane& a, const Plane& b, double dx, double dy) {
    const int m = 4;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = m; y < b.h - m; ++y) {
        for (int x = m; x < b.w - m; ++x) {
            // Bilinear sample of a at (x + dx, y + dy).
            const double fx = x + dx, fy = y + dy;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= a.w || y0 + 1 >= a.h) continue;
            const double tx = fx - x0, ty = fy - y0;
            const double va = (1 - ty) * ((1 - tx) * a.at(x0, y0) + tx * a.at(x0 + 1, y0)) +
                              ty * ((1 - tx) * a.at(x0, y0 + 1) + tx * a.at(x0 + 1, y0 + 1));
            const double vb = b.at(x, y);
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
            ++n;
        }
    }
    if (n == 0) return 0;
    const double cov = sab - sa * sb / n;
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0) return 0;
    return cov / std::sqrt(va * vb);
}

// The sub-pixel shift (dx, dy) of `a` against `b` with the best correlation,
// searched on a 1/4-pixel grid within +-3 pixels.
void BestShift(const Plane& a, const Plane& b, double& dx, double& dy, double& best) {
    best = -2;
    for (int iy = -12; iy <= 12; ++iy) {
        for (int ix = -12; ix <= 12; ++ix) {
            const double c = Correlation(a, b, ix / 4.0, iy / 4.0);
            if (c > best) {
                best = c;
                dx = ix / 4.0;
                dy = iy / 4.0;
            }
        }
    }
}

// Before any successful SetScanParameter the line size is 0: ReadScan
// answers 0x9701 instead of dividing by it. (First in the file: it needs a
// process in which no scan parameters were set.)
TEST(ReadScanRequest, BeforeAnyScanParameterIsRefusedAsMisfit) {
    std::vector<uint8_t> buffer(64, 0xEE);
    EXPECT_EQ(ReadScan(0, 0, buffer.data(), 64), 0);
    EXPECT_EQ(Status(), XTR_STATUS_REQUEST_MISFIT);
    EXPECT_EQ(ReadScan(0, 0, nullptr, 64), 0);
    EXPECT_EQ(Status(), XTR_STATUS_NULL_POINTER);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
}

TEST(ReadScanRequest, SeventyFiveDpiSizesAndPartialLines) {
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    ASSERT_TRUE(InitializeScanner(0)) << std::hex << Status();
    // The reflective lamp through SetLamp, so that the line time knows it.
    uint16_t code = 0;
    for (int pass = 0; pass < 200; ++pass) {
        const XTR_BOOL ok = SetLamp(0, 1);
        code = Status();
        if (ok || (code >> 8) != 0xA4) break;
    }
    ASSERT_EQ(code, 0) << std::hex << code;
    ScanParameter p{};
    p.xResolution = p.yResolution = 75;
    p.width = 1000;
    p.length = 1000;
    p.bitsPerPixel = 24;
    ASSERT_TRUE(SetScanParameter(0, &p)) << std::hex << Status();
    XtrDataStatus status{};
    ASSERT_TRUE(GetDataStatus(0, &status));
    EXPECT_EQ(status.lineSize, 45u);  // 1000 x 75 / 4800 = 15 pixels
    EXPECT_EQ(status.lines, 15u);
    EXPECT_EQ(status.lineTime, 4800u);  // scanned at 100 dpi, USB 2.0
    // One and a half lines: refused, nothing read.
    std::vector<uint8_t> buffer(3 * 45, 0xEE);
    EXPECT_EQ(ReadScan(0, 0, buffer.data(), 45 + 22), 0);
    EXPECT_EQ(Status(), XTR_STATUS_REQUEST_MISFIT);
    EXPECT_EQ(buffer, std::vector<uint8_t>(3 * 45, 0xEE));
    // A scan of it: the first read of one line converts four device lines;
    // the next two reads hand out the lines kept from that conversion.
    const std::vector<uint16_t> identity = IdentityCurve();
    ASSERT_TRUE(SetGamma(0, identity.data(), 0, 0));
    ASSERT_TRUE(StartScanEx(0, 0)) << std::hex << Status();
    for (uint32_t line = 0; line < status.lines; ++line) {
        ASSERT_TRUE(ReadScan(0, 0, buffer.data(), 45)) << "line " << line << " " << std::hex << Status();
    }
    EXPECT_TRUE(StopScanEx(0, 0)) << std::hex << Status();
    TerminateScanner(0);
}

// The start-position search on the virtual scanner's start strip finds the
// lead and side edges of the built-in profile's geometry, and leaves the
// carriage at home.
TEST(StartPositionSearch, FindsTheStartStripMarks) {
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    auto& scanner = xtr::api::TheScanner();
    uint16_t lead = 0, side = 0;
    EXPECT_EQ(scanner.InitializeCore(lead, side), 0);
    EXPECT_EQ(lead, 1664);
    EXPECT_EQ(side, 880);
    EXPECT_EQ(scanner.leadEdgeOffset, 1664);
    EXPECT_EQ(scanner.sideEdgeOffset, 880);
    bool home = false;
    ASSERT_TRUE(scanner.IsAtHome(home));
    EXPECT_TRUE(home);
    // The export then finds the scanner initialized for every process.
    EXPECT_TRUE(InitializeScanner(0)) << std::hex << Status();
    EXPECT_NE(xtr::api::Shared().leadEdgeOffset | xtr::api::Shared().sideEdgeOffset, 0);
    TerminateScanner(0);
}

// SetGamma through the export: the 16-bit table is kept as given, the ASIC
// table and register 0x08 follow the conversion, and a curve that changes
// direction leaves the ASIC table and the flags as they were.
TEST(GammaExport, ConvertsPerChannelAndRefusesCurvesThatTurn) {
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    auto& scanner = xtr::api::TheScanner();
    std::vector<uint16_t> curve(65536);
    // Channel 0 (selector 1): starts at level 16 and ends at full level.
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(16 * 256 + i * (65535 - 4096) / 65535);
    ASSERT_TRUE(SetGamma(0, curve.data(), 1, 0)) << std::hex << Status();
    EXPECT_EQ(scanner.gammaTable8[0][0], 16);
    EXPECT_EQ(scanner.gammaTable16[0][100], curve[100]);
    EXPECT_EQ(scanner.registerShadow[0x08] & 0x04, 0x04);  // channel 0 bottom flag
    EXPECT_EQ(scanner.registerShadow[0x08] & 0x20, 0x00);  // no top flag
    // Channel 2 (selector 3): ends at level 200.
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i * 200 / 65535 * 256);
    ASSERT_TRUE(SetGamma(0, curve.data(), 3, 0)) << std::hex << Status();
    EXPECT_EQ(scanner.gammaTable8[2][255], 200);
    EXPECT_EQ(scanner.registerShadow[0x08] & 0x08, 0x08);  // channel 2 top flag
    EXPECT_EQ(scanner.registerShadow[0x08] & 0x04, 0x04);  // channel 0 untouched
    // A curve that rises and falls, for channel 1 (selector 2).
    const std::vector<uint16_t> before8(scanner.gammaTable8[1].get(), scanner.gammaTable8[1].get() + 256);
    const uint8_t flags = scanner.registerShadow[0x08];
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i < 32768 ? 2 * i : 2 * (65535 - i));
    EXPECT_FALSE(SetGamma(0, curve.data(), 2, 0));
    EXPECT_EQ(Status(), 0x9B9F);
    EXPECT_EQ(scanner.gammaTable16[1][40000], curve[40000]);
    EXPECT_EQ(std::vector<uint16_t>(scanner.gammaTable8[1].get(), scanner.gammaTable8[1].get() + 256), before8);
    EXPECT_EQ(scanner.registerShadow[0x08], flags);
    // A selector above 3 changes nothing and keeps the last status.
    EXPECT_FALSE(SetGamma(0, curve.data(), 4, 0));
    EXPECT_EQ(Status(), 0x9B9F);
    TerminateScanner(0);
}

class ScanSession : public ::testing::TestWithParam<ScanSettings> {};

// The virtual scanner's truth rendering of a scan's window.
::testing::AssertionResult RenderTruthOf(const ScanSettings& s, xtr::sim::TruthImage& truth) {
    xtr::sim::Scene scene;
    xtr::sim::TruthRequest request;
    request.source = s.lamp == 8   ? xtr::sim::TruthSource::Infrared
                     : s.lamp == 4 ? xtr::sim::TruthSource::Film
                                   : xtr::sim::TruthSource::Reflective;
    request.xDpi = request.yDpi = s.dpi;
    request.bitsPerPixel = s.bits;
    request.left = s.left;
    request.top = s.top;
    request.width = s.width;
    request.length = s.length;
    if (!xtr::sim::RenderTruth(scene, request, truth)) return ::testing::AssertionFailure() << "RenderTruth";
    return ::testing::AssertionSuccess();
}

// Share of set (dark) pixels in a line-art image.
double DarkShare(const std::vector<uint8_t>& bits) {
    size_t ones = 0;
    for (uint8_t v : bits) ones += static_cast<size_t>(__builtin_popcount(v));
    return bits.empty() ? 0.0 : static_cast<double>(ones) / (bits.size() * 8.0);
}

// Line art is thresholded in the device after its gamma table, so a fit of
// levels cannot be applied to the bits afterwards, and an uncalibrated
// scanner's white lies far below the threshold. As a front end with an
// uncalibrated scanner would, this places the threshold through the gamma
// curve: a step at input t, with t found by bisection so that the scan's
// share of dark pixels meets the truth's. Only that one number is fitted;
// where the dark pixels lie is left to the check.
::testing::AssertionResult ThresholdCurveForLineArt(const ScanSettings& s, std::vector<uint16_t>& curve) {
    xtr::sim::TruthImage truth;
    if (auto r = RenderTruthOf(s, truth); !r) return r;
    const double want = DarkShare(truth.data);
    auto step = [](uint32_t t) {
        std::vector<uint16_t> c(65536);
        for (uint32_t i = 0; i < 65536; ++i) c[i] = i >= t ? 65535 : 0;
        return c;
    };
    uint32_t lo = 0, hi = 65536;
    while (hi - lo > 64) {
        const uint32_t mid = (lo + hi) / 2;
        Scan scan;
        if (auto r = RunScan(s, scan, step(mid)); !r) return r;
        // More pixels fall below a higher step.
        if (DarkShare(scan.data) < want) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    curve = step((lo + hi) / 2);
    return ::testing::AssertionSuccess();
}

TEST_P(ScanSession, DeliversTheTruthOfItsWindow) {
    const ScanSettings& s = GetParam();
    std::vector<uint16_t> curve;
    if (s.bits == 1) {
        ASSERT_TRUE(ThresholdCurveForLineArt(s, curve));
    }
    Scan scan;
    ASSERT_TRUE(RunScan(s, scan, curve));
    xtr::sim::TruthImage truth;
    ASSERT_TRUE(RenderTruthOf(s, truth));

    // Exactly outputLines lines of lineSize bytes.
    EXPECT_EQ(scan.lineSize, truth.lineBytes);
    EXPECT_EQ(scan.lines, truth.lines);
    ASSERT_EQ(scan.data.size(), truth.data.size());

    const int channels = s.bits >= 24 ? 3 : 1;
    double shiftX[3] = {}, shiftY[3] = {};
    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const Plane got = Channel(scan.data.data(), scan.lineSize, truth.pixels, truth.lines, s.bits, c);
        const Plane want = Channel(truth.data.data(), truth.lineBytes, truth.pixels, truth.lines, s.bits, c);
        double best = 0;
        BestShift(got, want, shiftX[c], shiftY[c], best);
        const double aligned = Correlation(got, want, 0, 0);
        std::printf("%s channel %d: correlation %.4f in place, %.4f at shift (%.2f, %.2f)\n", s.name, c,
                    aligned, best, shiftX[c], shiftY[c]);
        EXPECT_GE(best, 0.95);
        // These scans are uncalibrated and carry the unit's flaws: in the
        // 4800-dpi window (480 pixels) the green row's weak pixel at physical
        // 24009 draws a dark column that pulls the correlation's best shift a
        // quarter pixel further (-1.25 where the other channels give -1.0),
        // so a quarter pixel more is allowed across x there.
        const double toleranceX = s.dpi >= 4800 ? 1.25 : 1.0;
        EXPECT_LE(std::fabs(shiftX[c]), toleranceX);
        EXPECT_LE(std::fabs(shiftY[c]), 1.0);
    }
    if (channels == 3 && s.dpi >= 2400) {
        // No colour fringes: red and blue registered to green.
        for (int c : {0, 2}) {
            EXPECT_LE(std::fabs(shiftX[c] - shiftX[1]), 0.5) << "channel " << c;
            EXPECT_LE(std::fabs(shiftY[c] - shiftY[1]), 0.5) << "channel " << c;
        }
    }
}

std::string SettingsName(const ::testing::TestParamInfo<ScanSettings>& info) {
    return std::string(info.param.name);
}

#ifndef XTR_SCAN_SWEEP
// Representative settings; scripts/sweep.sh runs the broader sweep. The
// windows hold edges in both directions (the chart's patch grid, its text,
// the corner of a slanted square, a patch of the film frame), so that a
// misplaced image cannot match.
INSTANTIATE_TEST_SUITE_P(
    Chart, ScanSession,
    ::testing::Values(ScanSettings{"reflective_75dpi_24bit", 0, 1, 75, 24, 0, 0, 9600, 7680},
                      ScanSettings{"reflective_300dpi_48bit", 0, 1, 300, 48, 2048, 2048, 6400, 6400},
                      ScanSettings{"reflective_600dpi_grey8", 0, 1, 600, 8, 2048, 25600, 6400, 2400},
                      ScanSettings{"reflective_2400dpi_24bit", 0, 1, 2400, 24, 21392, 2128, 480, 480},
                      ScanSettings{"reflective_4800dpi_48bit", 0, 1, 4800, 48, 21392, 2128, 480, 480},
                      ScanSettings{"reflective_300dpi_lineart", 0, 1, 300, 1, 2048, 2048, 6400, 6400},
                      // 300 pixels: the last four do not fill a byte.
                      ScanSettings{"reflective_1200dpi_lineart", 0, 1, 1200, 1, 2048, 2048, 1200, 1200},
                      // 100 dpi film travels by its own move, not by the feed.
                      ScanSettings{"film_100dpi_24bit", 1, 4, 100, 24, 14000, 6000, 4200, 4800},
                      ScanSettings{"film_600dpi_24bit", 1, 4, 600, 24, 14824, 6280, 2400, 2400},
                      ScanSettings{"infrared_600dpi_8bit", 1, 8, 600, 8, 14824, 6280, 2400, 2400}),
#else
// The broader sweep (scripts/sweep.sh): every resolution at 24 and 48 bits,
// grey at 8 and 16 bits, line art, film colour and infrared.
std::vector<ScanSettings> SweepSettings() {
    static std::vector<std::string> names;
    std::vector<ScanSettings> out;
    auto window = [](uint16_t dpi, ScanSettings& s) {
        if (dpi <= 300) {
            s.left = 2048, s.top = 2048, s.width = 6400, s.length = 6400;
        } else if (dpi <= 1200) {
            s.left = 2048, s.top = 2048, s.width = static_cast<uint16_t>(1440000 / dpi),
            s.length = static_cast<uint16_t>(1440000 / dpi);
        } else {
            s.left = 21392, s.top = 2128, s.width = 480, s.length = 480;
        }
    };
    auto add = [&](const char* kind, uint8_t sourceKind, uint8_t lamp, uint16_t dpi, uint8_t bits) {
        ScanSettings s{};
        names.push_back(std::string(kind) + "_" + std::to_string(dpi) + "dpi_" + std::to_string(bits) + "bit");
        s.sourceKind = sourceKind;
        s.lamp = lamp;
        s.dpi = dpi;
        s.bits = bits;
        window(dpi, s);
        // Film and infrared: a patch of the film frame; the infrared picture
        // needs a window of this size to hold one of its defects.
        if (lamp != 1) s.left = 14824, s.top = 6280, s.width = s.length = 2400;
        // Film at low resolutions: the frame's sun, house and horizon, so
        // that the window holds enough pixels; at high resolutions a corner
        // of the frame's grey wedge, whose edges every channel sees alike.
        if (lamp == 4 && dpi <= 300) s.left = 14000, s.top = 6000, s.width = 4200, s.length = 4800;
        if (lamp == 4 && dpi > 1200) s.left = 14000, s.top = 11100, s.width = s.length = 960;
        out.push_back(s);
    };
    names.reserve(64);
    for (uint16_t dpi : {75, 100, 150, 300, 600, 1200, 2400, 4800}) {
        add("reflective", 0, 1, dpi, 24);
        add("reflective", 0, 1, dpi, 48);
    }
    for (uint16_t dpi : {150, 600, 2400}) {
        add("grey", 0, 1, dpi, 8);
        add("grey", 0, 1, dpi, 16);
    }
    add("lineart", 0, 1, 300, 1);
    add("lineart", 0, 1, 1200, 1);
    for (uint16_t dpi : {75, 100, 150, 300, 600, 1200}) add("film", 1, 4, dpi, 24);
    add("film", 1, 4, 2400, 48);
    add("infrared", 1, 8, 600, 8);
    add("infrared", 1, 8, 1200, 8);
    for (size_t k = 0; k < out.size(); ++k) out[k].name = names[k].c_str();
    return out;
}
INSTANTIATE_TEST_SUITE_P(
    Sweep, ScanSession, ::testing::ValuesIn(SweepSettings()),
#endif
    SettingsName);

}  // namespace
