// Faults a front end can run into through the exports, against the virtual
// scanner: a start-position search in a dark image, reads past the end of a
// scan, a 75-dpi window that would wrap in its rounding, and a second scan
// start while a scan runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/export_helpers.h"
#include "api/library_state.h"
#include "platform/clock.h"
#include "xtrb5152.h"

namespace {

using xtr::test::Status;

constexpr uint16_t kStatusReadScan = 0x9B82;
constexpr uint16_t kStatusWindowTooLarge = 0x9705;
constexpr uint16_t kStatusScanRunning = 0x9602;

class ScanFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test searches afresh: no offsets left by an earlier test.
        xtr::api::Shared().leadEdgeOffset = 0;
        xtr::api::Shared().sideEdgeOffset = 0;
    }
    void TearDown() override {
        StopScanEx(0, 0);
        TerminateScanner(0);
    }

    // FindScannerEx, InitializeScanner and SetLamp as a front end calls them.
    ::testing::AssertionResult Open(const std::string& device, uint8_t lamp = 1) {
        if (!FindScannerEx(0, device.c_str())) return ::testing::AssertionFailure() << "find";
        if (!InitializeScanner(0)) return ::testing::AssertionFailure() << "init " << std::hex << Status();
        uint16_t code = 0;
        for (int pass = 0; pass < 200; ++pass) {
            const XTR_BOOL ok = SetLamp(0, lamp);
            code = Status();
            if (ok || ((code >> 8) != 0xA4 && code != XTR_STATUS_MOTOR_RUNNING)) break;
            if (code == XTR_STATUS_MOTOR_RUNNING) xtr::platform::SleepMs(100);
        }
        if (code != 0) return ::testing::AssertionFailure() << "lamp " << std::hex << code;
        return ::testing::AssertionSuccess();
    }

    // SetScanParameter, SetGamma and StartScanEx; lineSize and lines of the scan.
    ::testing::AssertionResult Start(uint16_t dpi, uint8_t bits, uint16_t width, uint16_t length) {
        ScanParameter p{};
        p.xResolution = p.yResolution = dpi;
        p.left = 2400;
        p.top = 2400;
        p.width = width;
        p.length = length;
        p.bitsPerPixel = bits;
        if (!SetScanParameter(0, &p)) return ::testing::AssertionFailure() << "params " << std::hex << Status();
        // Every scan here is reflective; it does not start without its calibration.
        if (auto r = xtr::test::EnsureCalibrated(1); !r) return r;
        std::vector<uint16_t> curve(65536);
        for (uint32_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
        if (!SetGamma(0, curve.data(), 0, 0)) return ::testing::AssertionFailure() << "gamma";
        XtrDataStatus data{};
        GetDataStatus(0, &data);
        lineSize = data.lineSize;
        lines = data.lines;
        if (!StartScanEx(0, 0)) return ::testing::AssertionFailure() << "start " << std::hex << Status();
        return ::testing::AssertionSuccess();
    }

    // ReadScan of `n` lines into a fresh buffer.
    XTR_BOOL Read(uint32_t n) {
        buffer.assign(static_cast<size_t>(n) * lineSize, 0);
        return ReadScan(0, 0, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }

    uint32_t lineSize = 0;
    uint32_t lines = 0;
    std::vector<uint8_t> buffer;
};

// A lamp that does not light gives a dark strip whose noise the edge
// finders would take for edges: the search fails, the offsets stay 0 (the
// next initialization searches again) and the call still answers success,
// as a failed search does. With the lamp lit the real edges are found.
struct SearchCase {
    const char* device;
    uint16_t lead, side;
};

class StartSearch : public ScanFaults, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(StartSearch, OffsetsComeOnlyFromARealEdge) {
    const SearchCase& c = GetParam();
    ASSERT_EQ(FindScannerEx(0, c.device), 1);
    EXPECT_EQ(InitializeScanner(0), 1);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(xtr::api::Shared().leadEdgeOffset, c.lead);
    EXPECT_EQ(xtr::api::Shared().sideEdgeOffset, c.side);
}

INSTANTIATE_TEST_SUITE_P(Lamp, StartSearch,
                         ::testing::Values(SearchCase{"sim:noise=0,warm=1", 1664, 880},
                                           SearchCase{"sim:noise=1,warm=1", 1664, 880},
                                           SearchCase{"sim:noise=0,warm=1,fail=dark", 0, 0},
                                           SearchCase{"sim:noise=1,warm=1,fail=dark", 0, 0}));

// Every read path (plain grey, re-aligned colour, 75-dpi conversion, 4800
// dpi averaging) answers 0 with 0x9B82 when fewer whole lines than asked
// remain, takes nothing then, and answers the same after the stop.
struct ReadCase {
    const char* name;
    uint16_t dpi;
    uint8_t bits;
    uint16_t width, length;
};

class ReadPastEnd : public ScanFaults, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPastEnd, FailsInsteadOfAnsweringSuccess) {
    const ReadCase& c = GetParam();
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ASSERT_TRUE(Start(c.dpi, c.bits, c.width, c.length));
    ASSERT_GT(lines, 3u);
    ASSERT_EQ(Read(lines - 1), 1) << std::hex << Status();
    // Three asked, one left.
    EXPECT_EQ(Read(3), 0);
    EXPECT_EQ(Status(), kStatusReadScan);
    // The refused request took nothing: the last line is still there.
    EXPECT_EQ(Read(1), 1) << std::hex << Status();
    EXPECT_EQ(Read(1), 0);
    EXPECT_EQ(Status(), kStatusReadScan);
    std::vector<uint8_t> untouched(lineSize, 0xA5);
    EXPECT_EQ(ReadScan(0, 0, untouched.data(), lineSize), 0);
    ASSERT_EQ(StopScanEx(0, 0), 1);
    EXPECT_EQ(Read(1), 0);
    EXPECT_EQ(Status(), kStatusReadScan);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadPastEnd,
                         ::testing::Values(ReadCase{"grey", 150, 8, 4800, 1920},
                                           ReadCase{"colour", 300, 24, 2400, 640},
                                           ReadCase{"colour75", 75, 24, 4800, 1920},
                                           // 15 lines asked; the rounded window holds 18.
                                           ReadCase{"colour75rounded", 75, 24, 4800, 1000},
                                           ReadCase{"grey4800", 4800, 8, 128, 64},
                                           // 20 device pixels in 2 bytes: the conversion
                                           // once read past the lines (ASan).
                                           ReadCase{"lineart75", 75, 1, 960, 1920},
                                           // 12 device pixels and 9 output pixels, one
                                           // byte each: once taken for a 100-dpi scan.
                                           ReadCase{"lineart75onebyte", 75, 1, 576, 1920}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Before any scan there is nothing to read.
TEST_F(ScanFaults, ReadWithoutAScanFails) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ScanParameter p{};
    p.xResolution = p.yResolution = 150;
    p.width = p.length = 4800;
    p.bitsPerPixel = 8;
    ASSERT_EQ(SetScanParameter(0, &p), 1);
    XtrDataStatus data{};
    GetDataStatus(0, &data);
    lineSize = data.lineSize;
    EXPECT_EQ(Read(1), 0);
    EXPECT_EQ(Status(), kStatusReadScan);
}

// The 75-dpi rounding raises the window to whole groups of four 100-dpi
// pixels; where no window check bounds it (source kind 1 here), a width or
// length near 65535 would wrap to a tiny window. It is refused instead,
// while the largest window that fits still passes.
struct RoundingCase {
    uint16_t width, length;
    XTR_BOOL accepted;
};

class Rounding75 : public ScanFaults, public ::testing::WithParamInterface<RoundingCase> {};

TEST_P(Rounding75, WindowThatWouldWrapIsRefused) {
    const RoundingCase& c = GetParam();
    ASSERT_EQ(FindScannerEx(0, "sim:noise=0,warm=1"), 1);
    ScanParameter p{};
    p.xResolution = p.yResolution = 75;
    p.width = c.width;
    p.length = c.length;
    p.sourceKind = 1;
    p.bitsPerPixel = 24;
    EXPECT_EQ(SetScanParameter(0, &p), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(Status(), kStatusWindowTooLarge);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, Rounding75,
                         ::testing::Values(RoundingCase{65535, 4800, 0}, RoundingCase{4800, 65535, 0},
                                           RoundingCase{65520, 4800, 0},
                                           RoundingCase{65519, 65519, 1}));

// A second StartScanEx while the reader thread runs is refused before it
// replaces anything: the running scan then delivers all its lines.
TEST_F(ScanFaults, SecondStartDuringAScanIsRefused) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ASSERT_TRUE(Start(300, 24, 4800, 1200));
    ASSERT_EQ(Read(4), 1);
    const std::vector<uint8_t> first = buffer;
    EXPECT_EQ(StartScanEx(0, 0), 0);
    EXPECT_EQ(Status(), kStatusScanRunning);
    ASSERT_EQ(Read(lines - 4), 1) << std::hex << Status();
    EXPECT_EQ(StopScanEx(0, 0), 1);

    // The same scan again, undisturbed, gives the same lines.
    ASSERT_TRUE(Start(300, 24, 4800, 1200));
    ASSERT_EQ(Read(4), 1);
    EXPECT_EQ(buffer, first);
}

}  // namespace
