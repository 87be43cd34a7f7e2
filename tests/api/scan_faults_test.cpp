// Faults a front end can run into through the exports, against the virtual
// scanner: a start-position search in a dark image, reads past the end of a
// scan, a 75-dpi window that would wrap in its rounding, a second scan
// start while a scan runs, calls out of order, and queries from another
// thread during a scan. (A second process's scan and a cache file that
// cannot be written: scan_claim_test.cpp, POSIX only.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/export_helpers.h"
#include "../support/front_end_steps.h"
#include "api/library_state.h"
#include "xtrb5152.h"

namespace {

using xtr::test::Status;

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
        return xtr::test::WarmLamp(lamp, 200);
    }

    // SetScanParameter, SetGamma and StartScanEx; lineSize and lines of the scan.
    ::testing::AssertionResult Start(uint16_t dpi, uint8_t bits, uint16_t width, uint16_t length) {
        const ScanParameter p = xtr::test::Window(dpi, 2400, 2400, width, length, 0, bits);
        if (!SetScanParameter(0, &p)) return ::testing::AssertionFailure() << "params " << std::hex << Status();
        // Every scan here is reflective; it does not start without its calibration.
        if (auto r = xtr::test::EnsureCalibration(1, p); !r) return r;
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
    EXPECT_EQ(Status(), XTR_STATUS_READ_SCAN);
    // The refused request took nothing: the last line is still there.
    EXPECT_EQ(Read(1), 1) << std::hex << Status();
    EXPECT_EQ(Read(1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_READ_SCAN);
    std::vector<uint8_t> untouched(lineSize, 0xA5);
    EXPECT_EQ(ReadScan(0, 0, untouched.data(), lineSize), 0);
    ASSERT_EQ(StopScanEx(0, 0), 1);
    EXPECT_EQ(Read(1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_READ_SCAN);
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
    EXPECT_EQ(Status(), XTR_STATUS_READ_SCAN);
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
        EXPECT_EQ(Status(), XTR_STATUS_WINDOW_TOO_LARGE);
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
    EXPECT_EQ(Status(), XTR_STATUS_SCAN_RUNNING);
    ASSERT_EQ(Read(lines - 4), 1) << std::hex << Status();
    EXPECT_EQ(StopScanEx(0, 0), 1);

    // The same scan again, undisturbed, gives the same lines.
    ASSERT_TRUE(Start(300, 24, 4800, 1200));
    ASSERT_EQ(Read(4), 1);
    EXPECT_EQ(buffer, first);
}

// Calls that have no place while a scan runs are refused with their own
// codes and change nothing: the scan delivers every line, the same lines as
// an undisturbed scan.
TEST_F(ScanFaults, CallsOutOfOrderDuringAScanAreRefused) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ASSERT_TRUE(Start(300, 24, 4800, 1200));
    ASSERT_EQ(Read(lines), 1) << std::hex << Status();
    const std::vector<uint8_t> undisturbed = buffer;
    ASSERT_EQ(StopScanEx(0, 0), 1);

    ASSERT_TRUE(Start(300, 24, 4800, 1200));
    ASSERT_EQ(Read(4), 1);
    ScanParameter other{};
    other.xResolution = other.yResolution = 600;
    other.width = other.length = 4800;
    other.bitsPerPixel = 8;
    std::vector<uint16_t> inverted(65536);
    for (uint32_t i = 0; i < inverted.size(); ++i) inverted[i] = static_cast<uint16_t>(65535 - i);
    struct Case {
        const char* name;
        std::function<XTR_BOOL()> call;
        uint16_t status;
    };
    const Case cases[] = {
        {"DoCalibration", [] { return DoCalibration(0, 0, 3, 0); }, XTR_STATUS_CALIBRATE_DURING_SCAN},
        {"SetScanParameter", [&] { return SetScanParameter(0, &other); }, XTR_STATUS_PARAMETERS_DURING_SCAN},
        {"SetGamma", [&] { return SetGamma(0, inverted.data(), 0, 0); }, XTR_STATUS_PARAMETERS_DURING_SCAN},
        {"MoveCarriage1", [] { return MoveCarriage1(2000); }, XTR_STATUS_DIRECT_DURING_SCAN},
        {"LampControl1", [] { return LampControl1(4, 0, 0, 1); }, XTR_STATUS_DIRECT_DURING_SCAN},
        {"StartScanEx", [] { return StartScanEx(0, 0); }, XTR_STATUS_SCAN_RUNNING},
    };
    std::vector<uint8_t> image(buffer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(Status(), c.status);
    }
    // The scan reads on as if nothing had been asked.
    XtrDataStatus data{};
    GetDataStatus(0, &data);
    EXPECT_EQ(data.lineSize, lineSize);
    ASSERT_EQ(Read(lines - 4), 1) << std::hex << Status();
    image.insert(image.end(), buffer.begin(), buffer.end());
    EXPECT_EQ(StopScanEx(0, 0), 1);
    EXPECT_TRUE(image == undisturbed) << "the refused calls changed the scan";
}

// StartScanEx needs a request that SetScanParameter accepted: none yet, or
// the last one refused (it may have changed part of the request).
TEST_F(ScanFaults, StartWithoutAcceptedParametersIsRefused) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    EXPECT_EQ(StartScanEx(0, 0), 0);
    EXPECT_EQ(Status(), XTR_STATUS_NO_SCAN_PARAMETERS);
    EXPECT_EQ(StopScanEx(0, 0), 1);
    ASSERT_TRUE(Start(150, 8, 4800, 960));
    ASSERT_EQ(Read(lines), 1) << std::hex << Status();
    ASSERT_EQ(StopScanEx(0, 0), 1);
    // A 75-dpi window that would wrap in its rounding: refused after the
    // request was taken in.
    ScanParameter wrapping{};
    wrapping.xResolution = wrapping.yResolution = 75;
    wrapping.width = 65535;
    wrapping.length = 4800;
    wrapping.sourceKind = 1;
    wrapping.bitsPerPixel = 24;
    ASSERT_EQ(SetScanParameter(0, &wrapping), 0);
    ASSERT_EQ(Status(), XTR_STATUS_WINDOW_TOO_LARGE);
    EXPECT_EQ(StartScanEx(0, 0), 0);
    EXPECT_EQ(Status(), XTR_STATUS_NO_SCAN_PARAMETERS);
}

// Only the depths the read-out delivers are accepted; the others are
// refused at once instead of failing part-way through the scan.
TEST_F(ScanFaults, BitDepthsTheReadOutCannotDeliverAreRefused) {
    ASSERT_EQ(FindScannerEx(0, "sim:noise=0,warm=1"), 1);
    ScanParameter p{};
    p.xResolution = p.yResolution = 150;
    p.left = p.top = 2400;
    p.width = p.length = 4800;
    for (int bits : {0, 2, 4, 12, 32, 64, 255}) {
        SCOPED_TRACE(bits);
        p.bitsPerPixel = static_cast<uint8_t>(bits);
        EXPECT_EQ(SetScanParameter(0, &p), 0);
        EXPECT_EQ(Status(), XTR_STATUS_BIT_DEPTH);
        EXPECT_EQ(StartScanEx(0, 0), 0);
        EXPECT_EQ(Status(), XTR_STATUS_NO_SCAN_PARAMETERS);
    }
    for (int bits : {1, 8, 16, 24, 48}) {
        SCOPED_TRACE(bits);
        p.bitsPerPixel = static_cast<uint8_t>(bits);
        EXPECT_EQ(SetScanParameter(0, &p), 1) << std::hex << Status();
    }
}

// TerminateScanner in the middle of a scan ends it: after a reopen a new
// scan starts at once and reads through.
TEST_F(ScanFaults, TerminateMidScanThenReopenScansAgain) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ASSERT_TRUE(Start(150, 8, 4800, 960));
    ASSERT_EQ(Read(4), 1);
    EXPECT_EQ(TerminateScanner(0), 1);
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ASSERT_TRUE(Start(150, 8, 4800, 960)) << "the terminated scan still counted as running";
    EXPECT_EQ(Read(lines), 1) << std::hex << Status();
    EXPECT_EQ(StopScanEx(0, 0), 1);
}

// MoveCarriage1 takes no call lock: on another thread it may run while
// TerminateScanner closes the device. Its transfers then fail; nothing is
// used after it was freed (AddressSanitizer), and the scanner opens again.
TEST_F(ScanFaults, MoveCarriageRacingTerminateIsSafe) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(FindScannerEx(0, "sim:noise=0,warm=1"), 1);
        std::atomic<bool> go{false};
        std::thread mover([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) MoveCarriage1(i % 2 ? -300 : 300);
        });
        go.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        EXPECT_EQ(TerminateScanner(0), 1);
        mover.join();
    }
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
}

// A front end that polls the buttons and the transparency unit while it
// reads (a scan of twice the ring buffer, so that the reader reads
// while the queries come): every query answers, and the scan delivers every line, the same
// lines as an undisturbed scan (the queries' register selects once took the
// image port from under the reader).
TEST_F(ScanFaults, QueriesFromAnotherThreadDuringAScanLeaveItWhole) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ASSERT_TRUE(Start(300, 24, 38400, 9600));
    ASSERT_EQ(Read(lines), 1) << std::hex << Status();
    const std::vector<uint8_t> undisturbed = buffer;
    ASSERT_EQ(StopScanEx(0, 0), 1);

    ASSERT_TRUE(Start(300, 24, 38400, 9600));
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, failed{0};
    std::thread poller([&] {
        while (!done.load()) {
            XtrButtonRecord button{};
            uint8_t tpu = 0;
            uint16_t status = 0;
            XtrDataStatus data{};
            ((ReadPushButton(0, &button) && GetTPUMode(0, &tpu) && GetScannerStatus(0, &status) &&
              GetDataStatus(0, &data))
                 ? answered
                 : failed)++;
        }
    });
    std::vector<uint8_t> image;
    bool ok = true;
    for (uint32_t done16 = 0; done16 < lines && ok; done16 += 16) {
        const uint32_t n = std::min<uint32_t>(16, lines - done16);
        ok = Read(n) == 1;
        image.insert(image.end(), buffer.begin(), buffer.end());
    }
    done.store(true);
    poller.join();
    EXPECT_TRUE(ok) << std::hex << Status();
    EXPECT_EQ(StopScanEx(0, 0), 1);
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(image == undisturbed) << "the queries changed the scan";
}

}  // namespace
