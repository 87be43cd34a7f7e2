// Scans against the virtual scanner with its built-in chart, compared with
// the virtual scanner's truth rendering of the same window: every scan
// delivers exactly its lines, each channel correlates with the truth after a
// linear fit of levels, the image sits within one output pixel of the truth,
// and at 2400 and 4800 dpi the three colour channels are registered to each
// other within half a pixel. Every session calibrates first, as a front end
// does (a user scan does not start without its calibration); each test is a
// process of its own, so it calibrates once. Also the paths a user hits when
// things go wrong: a stop part-way, transfer faults among the image reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "engine/scan/image_ring_buffer.h"
#include "platform/clock.h"
#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"
#include "support/export_helpers.h"
#include "support/front_end_steps.h"
#include "truth_fit.h"
#include "xtrb5152.h"

namespace {

using xtr::test::IdentityCurve;
using xtr::test::ReadLines;
using xtr::test::ReadScanLines;
using xtr::test::Status;

constexpr const char* kDevice = "sim:noise=0,warm=1";

struct ScanSettings {
    const char* name;
    uint8_t sourceKind;  // 0 reflective, 1 film
    uint8_t lamp;        // 1, 4, 8
    uint16_t dpi;
    uint8_t bits;
    uint16_t left, top, width, length;  // 1/4800 inch
};

using Scan = xtr::test::ScannedImage;

// The scan parameters of a window (the options left at 0).
ScanParameter ParameterOf(const ScanSettings& s) {
    return xtr::test::Window(s.dpi, s.left, s.top, s.width, s.length, s.sourceKind, s.bits);
}

// SetLamp as a front end calls it (warm=1: the lamp is at full brightness
// at once, the warm-up ends quickly).
::testing::AssertionResult LightLamp(uint8_t lamp) { return xtr::test::WarmLamp(lamp, 200); }

// A scan through the exports up to StartScanEx, in the front end's calling
// order, on the device `device`, with the gamma curve `curve` for every
// channel (identity when empty). The scan's calibration is made when it is
// missing.
::testing::AssertionResult StartScan(const ScanSettings& s, Scan& out, std::vector<uint16_t> curve = {},
                                     const std::string& device = kDevice) {
    if (!FindScannerEx(0, device.c_str())) {
        return ::testing::AssertionFailure() << "FindScannerEx " << std::hex << Status();
    }
    if (!InitializeScanner(0)) return ::testing::AssertionFailure() << "InitializeScanner " << std::hex << Status();
    if (auto r = LightLamp(s.lamp); !r) return r;
    ScanParameter p = ParameterOf(s);
    if (!SetScanParameter(0, &p)) return ::testing::AssertionFailure() << "SetScanParameter " << std::hex << Status();
    if (auto r = xtr::test::EnsureCalibration(s.lamp, p); !r) return r;
    if (curve.empty()) curve = IdentityCurve();
    if (!SetGamma(0, curve.data(), 0, 0)) return ::testing::AssertionFailure() << "SetGamma " << std::hex << Status();
    XtrDataStatus status{};
    GetDataStatus(0, &status);
    out.lineSize = status.lineSize;
    out.lines = status.lines;
    if (!StartScanEx(0, 0)) {
        const uint16_t code = Status();
        StopScanEx(0, 0);
        return ::testing::AssertionFailure() << "StartScanEx " << std::hex << code;
    }
    out.data.assign(static_cast<size_t>(out.lineSize) * out.lines, 0);
    return ::testing::AssertionSuccess();
}

// One whole scan session: StartScan, every line in blocks of `perRead` (16
// as a front end reads), StopScanEx and TerminateScanner.
::testing::AssertionResult RunScan(const ScanSettings& s, Scan& out, std::vector<uint16_t> curve = {},
                                   uint32_t perRead = 16, const std::string& device = kDevice) {
    if (auto r = StartScan(s, out, std::move(curve), device); !r) return r;
    if (auto r = ReadScanLines(out, 0, out.lines, perRead); !r) {
        StopScanEx(0, 0);
        return r;
    }
    if (!StopScanEx(0, 0)) return ::testing::AssertionFailure() << "StopScanEx " << std::hex << Status();
    TerminateScanner(0);
    return ::testing::AssertionSuccess();
}

using xtrscan::ChannelPlane;
using xtrscan::Plane;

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

// A scan against the truth of its window: exactly its lines of its size,
// each channel correlated with the truth after a linear fit of levels and
// within one pixel of it, and at 2400 dpi and above the colour channels
// registered to each other within half a pixel.
void ExpectMatchesTruth(const ScanSettings& s, const Scan& scan) {
    xtr::sim::TruthImage truth;
    ASSERT_TRUE(RenderTruthOf(s, truth));
    EXPECT_EQ(scan.lineSize, truth.lineBytes);
    EXPECT_EQ(scan.lines, truth.lines);
    ASSERT_EQ(scan.data.size(), truth.data.size());

    const int channels = s.bits >= 24 ? 3 : 1;
    double shiftX[3] = {}, shiftY[3] = {};
    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const Plane got = ChannelPlane(scan.data.data(), scan.lineSize, truth.pixels, truth.lines, s.bits, c);
        const Plane want = ChannelPlane(truth.data.data(), truth.lineBytes, truth.pixels, truth.lines, s.bits, c);
        // The scan moved against the truth, over the truth's interior (4
        // pixels in), within +-3 pixels.
        const xtrscan::BestFit fit = xtrscan::BestShift(want, got, 12, 4, xtrscan::ByCorrelation);
        shiftX[c] = fit.dx;
        shiftY[c] = fit.dy;
        const double best = fit.fit.correlation;
        const double aligned = xtrscan::FitLevels(want, got, 0, 0, 4).correlation;
        std::printf("%s channel %d: correlation %.4f in place, %.4f at shift (%.2f, %.2f)\n", s.name, c,
                    aligned, best, shiftX[c], shiftY[c]);
        EXPECT_GE(best, 0.95);
        // Reflective scans below 4800 dpi land on the truth's grid (the side
        // offset is placed in read-out pixels); at 4800 dpi a pixel is one
        // unit, where the ramp's rounding of a few units shows, and film
        // places its window from the transparency unit's own positioning.
        // Line art's two levels give the correlation little to place a
        // pixel by below half a pixel (where the threshold falls decides it);
        // the scan matrix checks line art bit by bit against the truth.
        const double limit = s.lamp == 1 && s.dpi < 4800 ? (s.bits == 1 ? 0.5 : 0.25) : 1.0;
        EXPECT_LE(std::fabs(shiftX[c]), limit);
        EXPECT_LE(std::fabs(shiftY[c]), limit);
    }
    if (channels == 3 && s.dpi >= 2400) {
        // No colour fringes: red and blue registered to green.
        for (int c : {0, 2}) {
            EXPECT_LE(std::fabs(shiftX[c] - shiftX[1]), 0.5) << "channel " << c;
            EXPECT_LE(std::fabs(shiftY[c] - shiftY[1]), 0.5) << "channel " << c;
        }
    }
}

// Windows that hold edges in both directions (the chart's patch grid, its
// text, the corner of a slanted square, a patch of the film frame), so that
// a misplaced image cannot match.
constexpr ScanSettings kChart75{"reflective_75dpi_24bit", 0, 1, 75, 24, 0, 0, 9600, 7680};
constexpr ScanSettings kChart150{"reflective_150dpi_24bit", 0, 1, 150, 24, 2048, 2048, 6400, 6400};
constexpr ScanSettings kFilm600{"film_600dpi_24bit", 1, 4, 600, 24, 14824, 6280, 2400, 2400};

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
    ASSERT_TRUE(LightLamp(1));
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
    TerminateScanner(0);

    // A scan read one line at a time: the first read of a line converts four
    // device lines, the next two reads hand out the lines kept from that
    // conversion. The lines collected so are the window's truth, and the
    // same lines as a scan read in blocks of 16 delivers.
    Scan single;
    ASSERT_TRUE(RunScan(kChart75, single, {}, 1));
    ExpectMatchesTruth(kChart75, single);
    Scan blocks;
    ASSERT_TRUE(RunScan(kChart75, blocks));
    EXPECT_TRUE(single.data == blocks.data) << "line-by-line reads differ from block reads";
}

// The start-position search on the virtual scanner's start strip finds the
// lead and side edges of the built-in profile's geometry, and leaves the
// carriage at home.
TEST(StartPositionSearch, FindsTheStartStripMarks) {
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    auto& scanner = xtr::api::TheScanner();
    uint16_t lead = 0, side = 0;
    EXPECT_EQ(scanner.InitializeCore(lead, side), 0);
    EXPECT_EQ(lead, xtr::sim::geometry::kLeadEdgeOffset);
    EXPECT_EQ(side, xtr::sim::geometry::kSideEdgeOffset);
    EXPECT_EQ(scanner.Request().leadEdgeOffset, xtr::sim::geometry::kLeadEdgeOffset);
    EXPECT_EQ(scanner.Request().sideEdgeOffset, xtr::sim::geometry::kSideEdgeOffset);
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
    EXPECT_EQ(scanner.Gamma().gammaTable8[0][0], 16);
    EXPECT_EQ(scanner.Gamma().gammaTable16[0][100], curve[100]);
    EXPECT_EQ(scanner.Channel().registerShadow[0x08] & 0x04, 0x04);  // channel 0 bottom flag
    EXPECT_EQ(scanner.Channel().registerShadow[0x08] & 0x20, 0x00);  // no top flag
    // Channel 2 (selector 3): ends at level 200.
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i * 200 / 65535 * 256);
    ASSERT_TRUE(SetGamma(0, curve.data(), 3, 0)) << std::hex << Status();
    EXPECT_EQ(scanner.Gamma().gammaTable8[2][255], 200);
    EXPECT_EQ(scanner.Channel().registerShadow[0x08] & 0x08, 0x08);  // channel 2 top flag
    EXPECT_EQ(scanner.Channel().registerShadow[0x08] & 0x04, 0x04);  // channel 0 untouched
    // A curve that rises and falls, for channel 1 (selector 2).
    const std::vector<uint16_t> before8(scanner.Gamma().gammaTable8[1].get(), scanner.Gamma().gammaTable8[1].get() + 256);
    const uint8_t flags = scanner.Channel().registerShadow[0x08];
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i < 32768 ? 2 * i : 2 * (65535 - i));
    EXPECT_FALSE(SetGamma(0, curve.data(), 2, 0));
    EXPECT_EQ(Status(), XTR_STATUS_GAMMA);
    EXPECT_EQ(scanner.Gamma().gammaTable16[1][40000], curve[40000]);
    EXPECT_EQ(std::vector<uint16_t>(scanner.Gamma().gammaTable8[1].get(), scanner.Gamma().gammaTable8[1].get() + 256), before8);
    EXPECT_EQ(scanner.Channel().registerShadow[0x08], flags);
    // A selector above 3 changes nothing and keeps the last status.
    EXPECT_FALSE(SetGamma(0, curve.data(), 4, 0));
    EXPECT_EQ(Status(), XTR_STATUS_GAMMA);
    TerminateScanner(0);
}


// The carriage reaches home within 30 s of the device's clock.
::testing::AssertionResult CarriageGetsHome() {
    bool home = false;
    for (int i = 0; i < 300; ++i) {
        if (!xtr::api::TheScanner().IsAtHome(home)) return ::testing::AssertionFailure() << "IsAtHome";
        if (home) return ::testing::AssertionSuccess();
        xtr::platform::SleepMs(100);
    }
    return ::testing::AssertionFailure() << "the carriage is not home after 30 s";
}

// A stop part-way: the front end reads half the lines and stops. The reader
// thread is gone; a scan larger than the reader's ring buffer is still
// running in the device and is aborted there; a film carriage comes home (a
// reflective one stays where its scan stopped, as after a whole scan, and
// the next scan's positioning takes it home); the lines read match the same
// lines of a whole scan, and that next scan (when small enough to compare
// quickly) delivers its truth.
class StopPartWay : public ::testing::TestWithParam<ScanSettings> {};

TEST_P(StopPartWay, LeavesTheScannerReadyForTheNextScan) {
    const ScanSettings& s = GetParam();
    const std::string trace = std::string(::testing::TempDir()) + "xtr-stop-" + s.name + ".trace";
    std::remove(trace.c_str());
    Scan half;
    ASSERT_TRUE(StartScan(s, half, {}, std::string(kDevice) + ",trace=" + trace));
    const uint32_t read = half.lines / 2;
    ASSERT_TRUE(ReadScanLines(half, 0, read, 16));
    EXPECT_TRUE(StopScanEx(0, 0)) << std::hex << Status();
    const auto& scanner = xtr::api::TheScanner();
    EXPECT_EQ(scanner.Session(), nullptr) << "the reader thread outlived the stop";
    if (s.lamp != 1) {
        EXPECT_TRUE(CarriageGetsHome());
    }
    TerminateScanner(0);
    if (half.data.size() > static_cast<size_t>(xtr::engine::kRingCapacity)) {
        const std::vector<std::string> lines = ReadLines(trace);
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("event scan abort", 0) == 0; }),
                  lines.end())
            << "the device's scan was not stopped";
    }

    Scan whole;
    ASSERT_TRUE(RunScan(s, whole));
    if (whole.data.size() <= 1000000) ExpectMatchesTruth(s, whole);
    const size_t bytes = static_cast<size_t>(read) * half.lineSize;
    EXPECT_TRUE(std::equal(half.data.begin(), half.data.begin() + bytes, whole.data.begin()))
        << "the lines read before the stop differ from the whole scan's";
}

INSTANTIATE_TEST_SUITE_P(Paths, StopPartWay,
                         ::testing::Values(kChart75, kChart150, kFilm600,
                                           // 4.3 MB: more than the ring buffer holds.
                                           ScanSettings{"reflective_300dpi_24bit_wide", 0, 1, 300, 24, 2048, 2048,
                                                        38000, 9600}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The transfers of a virtual scanner trace: every line the device writes
// for a control or bulk transfer (the rest are events and AFE writes).
bool IsTransfer(const std::string& line) {
    for (const char* kind : {"descriptor ", "select ", "write ", "read ", "speed ", "iface ", "header ",
                             "bulk-out ", "bulk-in "}) {
        if (line.rfind(kind, 0) == 0) return true;
    }
    return false;
}
bool IsBulk(const std::string& line) { return line.rfind("bulk-", 0) == 0; }

// A transfer fault among the image reads: a session is traced first to find
// the transfers of its read phase, then the same session runs with the
// fault placed `percent` of the way through them. ReadScan fails with a
// status instead of hanging or answering success, StopScanEx and
// TerminateScanner succeed (a stop that cannot reach an unplugged device
// answers its failure), and a clean session afterwards delivers the same
// image as before.
struct ReadFaultCase {
    const char* name;
    const char* kind;  // "bulk": that one bulk transfer fails; "unplug": every transfer from it on
    int percent;
    // What StopScanEx answers: a device that went away cannot be stopped,
    // and the stop says so (0x9B84) instead of reporting success.
    XTR_BOOL stopResult;
};

class ReadPhaseFault : public ::testing::TestWithParam<ReadFaultCase> {};

TEST_P(ReadPhaseFault, FailsTheReadAndLeavesTheScannerUsable) {
    const ReadFaultCase& c = GetParam();
    const ScanSettings& s = kChart150;
    Scan before;
    ASSERT_TRUE(RunScan(s, before));  // calibrates, so that the traced session does not

    const std::string trace = std::string(::testing::TempDir()) + "xtr-read-fault-" + c.name + ".trace";
    std::remove(trace.c_str());
    Scan reference;
    ASSERT_TRUE(RunScan(s, reference, {}, 16, std::string(kDevice) + ",trace=" + trace));
    EXPECT_TRUE(reference.data == before.data);
    const bool bulk = std::string(c.kind) == "bulk";
    uint32_t count = 0, atStart = 0;
    for (const std::string& line : ReadLines(trace)) {
        if (line.rfind("event scan start", 0) == 0) atStart = count;
        if (bulk ? IsBulk(line) : IsTransfer(line)) ++count;
    }
    ASSERT_GT(atStart, 0u);
    ASSERT_GT(count, atStart + 4) << "the read phase moves data";
    uint32_t at = atStart + 1 + (count - atStart - 1) * static_cast<uint32_t>(c.percent) / 100;

    const std::string faultTrace = trace + ".fault";
    Scan faulted;
    // The faulted session may make a few more transfers before its scan
    // starts than the reference did (a lamp check that samples once more on
    // a slow machine, whose device time follows real time between calls):
    // a fault that then lands in the scan start is moved on and tried again.
    bool startedOnce = false;
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::remove(faultTrace.c_str());
        const std::string device =
            std::string(kDevice) + ",fail=" + c.kind + "@" + std::to_string(at) + ",trace=" + faultTrace;
        startedOnce = StartScan(s, faulted, {}, device);
        if (startedOnce) break;
        TerminateScanner(0);
        at += 2;
    }
    ASSERT_TRUE(startedOnce) << "the fault never reached the read phase";
    uint32_t done = 0;
    while (done < faulted.lines) {
        const uint32_t n = std::min<uint32_t>(16, faulted.lines - done);
        if (!ReadScan(0, 0, faulted.data.data() + static_cast<size_t>(done) * faulted.lineSize,
                      n * faulted.lineSize)) {
            break;
        }
        done += n;
    }
    // The fault took effect in the read phase, and the read failed.
    const std::vector<std::string> lines = ReadLines(faultTrace);
    const auto started = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("event scan start", 0) == 0; });
    const auto failed = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("fail ", 0) == 0; });
    ASSERT_NE(failed, lines.end()) << "fault at " << at << " never taken";
    EXPECT_LT(started, failed) << "the fault came before the scan started";
    EXPECT_LT(done, faulted.lines) << "every line read in spite of the fault";
    EXPECT_NE(Status(), 0);
    EXPECT_EQ(StopScanEx(0, 0), c.stopResult) << std::hex << Status();
    if (!c.stopResult) {
        EXPECT_EQ(Status(), XTR_STATUS_STOP_LINES_EXPECTED);
    }
    EXPECT_EQ(xtr::api::TheScanner().Session(), nullptr);
    EXPECT_TRUE(TerminateScanner(0)) << std::hex << Status();

    Scan after;
    ASSERT_TRUE(RunScan(s, after));
    ExpectMatchesTruth(s, after);
    EXPECT_TRUE(after.data == before.data) << "the session after the fault delivers another image";
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadPhaseFault,
                         ::testing::Values(ReadFaultCase{"bulk_first_read", "bulk", 0, 1},
                                           ReadFaultCase{"bulk_mid_read", "bulk", 50, 1},
                                           ReadFaultCase{"unplug_mid_read", "unplug", 50, 0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// SetAGData's record reaches the scan through SetScanParameter: a film
// request takes its AFE words (6-10), which GetAGData then shows, and with
// option 15 its film gains (words 18-20) stretch GetDataStatus's line time
// (6750 at 600 dpi on USB 2.0): by the gain when all three are equal, else
// by the largest plus one.
TEST(AgDataExport, FilmRequestTakesTheRecordAndItsGains) {
    struct Case {
        const char* name;
        uint8_t option15;
        uint16_t gains[3];
        uint32_t lineTime;
    };
    const Case cases[] = {
        {"gains not asked for", 0, {0x2000, 0x2000, 0x2000}, 6750},
        {"equal gains of 2", 1, {0x2000, 0x2000, 0x2000}, 13500},
        {"gains 1, 1.5, 1: largest + 1", 1, {0x1000, 0x1800, 0x1000}, 16875},
    };
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    ASSERT_TRUE(InitializeScanner(0)) << std::hex << Status();
    ASSERT_TRUE(LightLamp(4));
    uint16_t seed = 0x1100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XtrAgData ag{};
        for (uint16_t& w : ag.words) w = seed++;
        for (int i = 0; i < 3; ++i) ag.words[18 + i] = c.gains[i];
        ASSERT_TRUE(SetAGData(0, &ag));
        ScanParameter p = ParameterOf(kFilm600);
        p.option15 = c.option15;
        ASSERT_TRUE(SetScanParameter(0, &p)) << std::hex << Status();
        XtrDataStatus data{};
        ASSERT_TRUE(GetDataStatus(0, &data));
        EXPECT_EQ(data.lineTime, c.lineTime);
        XtrAgData back{};
        back.words[21] = 0xBEEF;
        ASSERT_TRUE(GetAGData(0, &back));
        for (int w = 6; w <= 10; ++w) EXPECT_EQ(back.words[w], ag.words[w]) << "word " << w;
        EXPECT_EQ(back.words[21], 0xBEEF) << "the last word is the caller's";
    }
    TerminateScanner(0);
}

// The infrared channel is 8-bit grey: a request for infrared at any other
// depth is refused by SetScanParameter with its own status, instead of
// starting a scan whose lines the read-out cannot deliver, and leaves the
// previous request in force. The lit lamp decides the source, so a
// reflective source kind under the infrared lamp is refused the same way
// (a 1-bit one used to start, hand out no line and answer every ReadScan
// with success). Film colour and reflective scans at the same depths pass.
TEST(InfraredDepth, OnlyEightBitIsAcceptedAndTheRefusalComesAtOnce) {
    struct Case {
        uint8_t lamp;
        uint8_t sourceKind;
        uint8_t bits;
        uint16_t status;  // 0: accepted
    };
    const Case cases[] = {
        {8, 1, 8, 0},
        {8, 1, 1, XTR_STATUS_INFRARED_DEPTH},
        {8, 1, 16, XTR_STATUS_INFRARED_DEPTH},
        {8, 1, 24, XTR_STATUS_INFRARED_DEPTH},
        {8, 1, 48, XTR_STATUS_INFRARED_DEPTH},
        {8, 2, 24, XTR_STATUS_INFRARED_DEPTH},
        {8, 0, 8, 0},
        {8, 0, 1, XTR_STATUS_INFRARED_DEPTH},
        {8, 0, 24, XTR_STATUS_INFRARED_DEPTH},
        {4, 1, 16, 0},
        {4, 1, 48, 0},
        {1, 0, 1, 0},
        {1, 0, 24, 0},
    };
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    ASSERT_TRUE(InitializeScanner(0)) << std::hex << Status();
    ScanParameter p{};
    p.xResolution = p.yResolution = 600;
    p.left = 14824;
    p.top = 6280;
    p.width = 2400;
    p.length = 2400;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lamp " << int{c.lamp} << ", source kind " << int{c.sourceKind}
                                          << ", " << int{c.bits} << " bits");
        ASSERT_TRUE(LightLamp(c.lamp));
        p.sourceKind = c.sourceKind;
        // A known request first, so that a refused one shows it left it.
        p.bitsPerPixel = 8;
        p.length = 1200;
        ASSERT_TRUE(SetScanParameter(0, &p)) << std::hex << Status();
        p.bitsPerPixel = c.bits;
        p.length = 2400;
        const XTR_BOOL ok = SetScanParameter(0, &p);
        XtrDataStatus data{};
        ASSERT_TRUE(GetDataStatus(0, &data));
        if (c.status == 0) {
            EXPECT_TRUE(ok) << std::hex << Status();
            EXPECT_EQ(data.lineSize, (300u * c.bits + 7) / 8);
            EXPECT_EQ(data.lines, 300u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(Status(), c.status);
            EXPECT_EQ(data.lineSize, 300u) << "the 8-bit request stays in force";
            EXPECT_EQ(data.lines, 150u);
        }
    }
    TerminateScanner(0);
}

class ScanSession : public ::testing::TestWithParam<ScanSettings> {};

// Share of set (dark) pixels in a line-art image.
double DarkShare(const std::vector<uint8_t>& bits) {
    size_t ones = 0;
    for (uint8_t v : bits) ones += static_cast<size_t>(__builtin_popcount(v));
    return bits.empty() ? 0.0 : static_cast<double>(ones) / (bits.size() * 8.0);
}

// Line art is thresholded in the device after its gamma table, so a fit of
// levels cannot be applied to the bits afterwards. This places the
// threshold through the gamma curve: a step at input t, with t found by
// bisection so that the scan's share of dark pixels meets the truth's. Only
// that one number is fitted; where the dark pixels lie is left to the check.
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
    ExpectMatchesTruth(s, scan);
}

std::string SettingsName(const ::testing::TestParamInfo<ScanSettings>& info) {
    return std::string(info.param.name);
}

// Representative settings; scan_matrix_test.cpp runs every combination. The
// windows hold edges in both directions (the chart's patch grid, its text,
// the corner of a slanted square, a patch of the film frame), so that a
// misplaced image cannot match.
INSTANTIATE_TEST_SUITE_P(
    Chart, ScanSession,
    ::testing::Values(kChart75,
                      ScanSettings{"reflective_300dpi_48bit", 0, 1, 300, 48, 2048, 2048, 6400, 6400},
                      ScanSettings{"reflective_600dpi_grey8", 0, 1, 600, 8, 2048, 25600, 6400, 2400},
                      ScanSettings{"reflective_2400dpi_24bit", 0, 1, 2400, 24, 21392, 2128, 480, 480},
                      ScanSettings{"reflective_4800dpi_48bit", 0, 1, 4800, 48, 21392, 2128, 480, 480},
                      // 100 dpi film travels by its own move, not by the feed.
                      ScanSettings{"film_100dpi_24bit", 1, 4, 100, 24, 14000, 6000, 4200, 4800},
                      kFilm600,
                      ScanSettings{"infrared_600dpi_8bit", 1, 8, 600, 8, 14824, 6280, 2400, 2400},
                      // Line art runs the threshold search's sessions one
                      // after another: each must find its mode and table.
                      ScanSettings{"reflective_300dpi_lineart", 0, 1, 300, 1, 2048, 2048, 6400, 6400},
                      // 300 pixels: the last four do not fill a byte.
                      ScanSettings{"reflective_1200dpi_lineart", 0, 1, 1200, 1, 2048, 2048, 1200, 1200}),
    SettingsName);

}  // namespace
