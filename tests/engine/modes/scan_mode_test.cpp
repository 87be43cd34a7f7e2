// Scan-mode selection and the per-scan register programming on the virtual
// scanner.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "engine/scan/scan_scope.h"
#include "support/engine_sim_session.h"
#include "support/trace_match.h"

namespace xtr::engine::test {
namespace {

// Joins the pair high byte first, as the registers hold it: 0x38 = 0xAF and 0x39 = 0xC8 read as
// 45000. The value comes from the host's shadow copy, so no register read lands in the trace that
// a test may be comparing.
uint16_t Shadow16(const Scanner& sc, uint8_t reg) {
    return static_cast<uint16_t>(sc.Channel().registerShadow[reg] << 8 | sc.Channel().registerShadow[reg + 1]);
}
// Same order over three registers, highest byte at reg: 0x01, 0x23, 0x45 read as 0x012345.
uint32_t Shadow24(const Scanner& sc, uint8_t reg) {
    return static_cast<uint32_t>(sc.Channel().registerShadow[reg]) << 16 |
           static_cast<uint32_t>(sc.Channel().registerShadow[reg + 1]) << 8 | sc.Channel().registerShadow[reg + 2];
}

// One row of the mode table: what is selected, then what the registers must hold afterwards. Rows
// with a null fixture check the resulting registers only, not the order of the writes.
struct ModeCase {
    const char* options;
    int32_t source, bits, xDpi;
    const char* fixture;  // expected trace, or nullptr
    uint8_t scale;        // 0x1C bits 2-0
    uint16_t linePeriod;  // 0x38-0x39
};

class ScanMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ScanMode, ProgramsTheListsAndTheLinePeriod) {
    const ModeCase& c = GetParam();
    SimSession s(c.options);
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    // Marks the end of the bring-up in the trace, so that the fixture is compared with the mode's
    // own writes only.
    const size_t from = s.TraceLength();
    ASSERT_EQ(s.scanner().SelectScanMode(c.source, c.bits, c.xDpi), 1);
    if (c.fixture != nullptr) {
        EXPECT_TRUE(TraceMatches(LoadFixture(c.fixture), s.Trace(), from));
    }
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x1C] & 7, c.scale);
    // The line period counts pixel periods of 300 ns, and the profile's exposure counts 10 us:
    // film at 1350 gives 1350 x 10000 / 300 = 45000.
    EXPECT_EQ(Shadow16(s.scanner(), 0x38), c.linePeriod);
    EXPECT_EQ(s.scanner().Timing().clocksPerPixel, 18);
    // 18 clocks at 60 MHz take 0.3 us, which is the 300 ns used in the worked numbers further
    // down.
    EXPECT_DOUBLE_EQ(s.scanner().Timing().pixelPeriodNs, 300.0);
    // The timing snapshot holds the mode's sensor timing.
    EXPECT_EQ(s.scanner().Timing().timingSnapshot[0], s.scanner().Channel().registerShadow[0x70]);
    // The snapshot's last slot belongs to 0x1C and its first to 0x70, so these two checks cover
    // both ends of the register order that the restore test spells out in full.
    EXPECT_EQ(s.scanner().Timing().timingSnapshot[15], s.scanner().Channel().registerShadow[0x1C]);
}

// At 4800 dpi reflective, the high-speed row expects 46000 with scale 0 and the full-speed row
// 5750 with scale 3: the period is 8 = 2^3 times smaller.
INSTANTIATE_TEST_SUITE_P(
    Engine, ScanMode,
    ::testing::Values(
        ModeCase{"", 1, 24, 4800, "mode_reflective_4800.trace", 0, 46000},
        ModeCase{"", 4, 24, 2400, "mode_film_2400.trace", 0, 45000},
        ModeCase{"", 8, 24, 4800, "mode_infrared_4800.trace", 1, 45000},
        // A full-speed link rewrites 4800 dpi with the smaller ceiling.
        ModeCase{"usb=1", 1, 24, 4800, nullptr, 3, 5750},
        ModeCase{"usb=1", 1, 24, 2400, nullptr, 0, 23000},
        // 75 dpi is programmed with the 100-dpi exposure; 1000 with 1200's.
        ModeCase{"", 1, 24, 75, nullptr, 0, 12000},
        ModeCase{"", 1, 8, 1000, nullptr, 0, 12000}));

// Line art of film has no "PB-2400" section in the built-in profile: it
// runs in the grey mode of its resolution (its lists, its exposure), not in
// whatever mode ran before it (a colour mode here).
TEST(ScanModeSelect, LineArtWithoutASectionOfItsOwnRunsInItsGreyMode) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    // A colour mode goes first, so that a selection which silently kept the previous mode would
    // show up as missing grey writes below.
    ASSERT_EQ(s.scanner().SelectScanMode(1, 24, 1200), 1);
    const size_t from = s.TraceLength();
    ASSERT_EQ(s.scanner().SelectScanMode(4, 1, 2400), 1);
    const auto t = s.Trace();
    // Only the writes of the second selection are searched; a matching line from the bring-up or
    // the colour mode must not count.
    std::vector<std::string> lines(t.begin() + static_cast<long>(from), t.end());
    auto has = [&](const char* line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("write 03 bf")) << "the film lamp of [Speed2GFilm]";
    EXPECT_TRUE(has("write 04 18")) << "its grey format";
    EXPECT_TRUE(has("write 1c 68")) << "its read-out divider";
    // The section is chosen by sensor speed, so 2 confirms that [Speed2GFilm] is in use and not
    // merely that some of its values were written.
    EXPECT_EQ(s.scanner().Settings().SensorSpeed(), 2);
}

TEST(ScanModeSelect, GreyModeKeepsTheListsPixelFormatUntilAColourFormat) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(s.scanner().SelectScanMode(1, 8, 2400), 1);
    ScanGeometry g;
    g.bitsPerPixel = 8;
    ASSERT_EQ(s.scanner().ProgramPixelFormat(g), 1);
    // Bits 3-2 must still hold what the grey mode's list wrote; an 8-bit format leaves them alone.
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x04] & 0x0C, 0x08);
    g.bitsPerPixel = 24;
    ASSERT_EQ(s.scanner().ProgramPixelFormat(g), 1);
    // The wider mask also covers bits 7-6: the colour format has to clear both fields, not just
    // the grey selection.
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x04] & 0xCC, 0x00);
}

// Only the listed frequencies are accepted. 50 lies between two of them and is refused rather than
// rounded, and 0 is refused as well.
TEST(ScanModeClock, TableClocksAndRefusal) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    struct Case {
        int32_t mhz;
        int result;
        const char* iface;
        uint8_t selector;
    } cases[] = {{24, 1, "iface 10 98", 0}, {30, 1, "iface 10 a8", 1}, {40, 1, "iface 10 d8", 2},
                 {48, 1, "iface 10 b8", 3}, {60, 1, "iface 10 c8", 4}, {50, 0, nullptr, 0},
                 {0, 0, nullptr, 0}};
    for (const Case& c : cases) {
        const size_t from = s.TraceLength();
        ASSERT_EQ(s.scanner().ProgramSystemClock(c.mhz), c.result) << c.mhz;
        const auto t = s.Trace();
        if (c.iface == nullptr) {
            EXPECT_EQ(t.size(), from) << "a refused clock writes nothing";
            // For a refused clock the selector in the table is a filler; leaving here keeps it
            // from being compared.
            continue;
        }
        // An accepted clock costs exactly two trace lines, and the interface write must be the
        // first. The size is asserted before t[from] is read.
        ASSERT_EQ(t.size(), from + 2);
        EXPECT_EQ(t[from], c.iface);
        // The selector sits in bits 7-5 of 0x0B. The 0x89 found there after a bring-up gives 4,
        // the 60 MHz entry.
        EXPECT_EQ(s.scanner().Channel().registerShadow[0x0B] >> 5, c.selector);
    }
}

TEST(ScanModeLists, WholePairsOnly) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    // Five elements make two register/value pairs; the trailing 0x72 has no value and must not be
    // written.
    const int32_t pairs[] = {0x70, 0x11, 0x71, 0x22, 0x72};
    const size_t from = s.TraceLength();
    ASSERT_EQ(s.scanner().WriteRegisterList(pairs, 5), 1);
    const auto t = s.Trace();
    EXPECT_EQ(std::vector<std::string>(t.begin() + static_cast<long>(from), t.end()),
              (std::vector<std::string>{"write 70 11", "write 71 22"}));
    // A null list is an empty list: it succeeds without being read, even though the count says 4.
    EXPECT_EQ(s.scanner().WriteRegisterList(nullptr, 4), 1);
}

TEST(ScanModeTiming, RestoreWritesTheSnapshotInOrder) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    uint8_t snapshot[16];
    // Each slot gets a different value, 0x40 to 0x4F, so two swapped registers cannot go
    // unnoticed.
    for (int i = 0; i < 16; ++i) snapshot[i] = static_cast<uint8_t>(0x40 + i);
    s.scanner().SetTimingSnapshot(snapshot);
    const size_t from = s.TraceLength();
    ASSERT_EQ(s.scanner().RestoreTimingRegisters(), 1);
    const auto t = s.Trace();
    std::vector<std::string> expected;
    // Slots 0 to 12 are 0x70 to 0x7C; 0x16, 0x18 and 0x1C follow as slots 13 to 15. Saving and
    // restoring must agree on this order, or a restore would put values into the wrong registers.
    const int regs[] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                        0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x16, 0x18, 0x1C};
    char line[16];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "write %02x %02x", regs[i], 0x40 + i);
        expected.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>(t.begin() + static_cast<long>(from), t.end()), expected);
    // Saving takes the same registers from the shadow.
    s.scanner().Channel().registerShadow[0x18] = 0x99;
    s.scanner().SaveTimingRegisters();
    // Slot 14 is 0x18's place in the list above, and the other direction has to use the same one.
    EXPECT_EQ(s.scanner().Timing().timingSnapshot[14], 0x99);
}

// A brought-up scanner for the per-scan operations.
class ScanProgramming : public ::testing::Test {
protected:
    // The options must be known when the session is built, before SetUp runs; a derived fixture
    // passes its own through here.
    explicit ScanProgramming(const std::string& options = "") : s(options) {}
    // The checks sit here and not in the constructor because a fatal failure in SetUp keeps the
    // test body from running on a scanner that never came up.
    void SetUp() override {
        ASSERT_TRUE(s.opened());
        ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    }
    Scanner& sc() { return s.scanner(); }
    SimSession s;
};

// s is the low three bits of 0x0B: 0x89 gives 1. The result is half of a base that depends on the
// depth plus a share of the line's bytes times 2. With no bytes in the line only the base is left,
// as in the 48-bit row: 2700 / 2 = 1350.
TEST_F(ScanProgramming, BufferThresholdOfTheWorkedExample) {
    // 0x0B = 0x89 after the bring-up: s = 1.
    struct Case {
        int32_t bits, bytesPerLine;
        uint32_t expected;
    } cases[] = {
        {24, 3000, 1600},  // (2700 + (1500 / 6) x 2) / 2
        {8, 3000, 4750},   // (8000 + (1500 / 2) x 2) / 2
        {48, 0, 1350},
    };
    for (const Case& c : cases) {
        ScanGeometry g;
        g.bitsPerPixel = c.bits;
        g.bytesPerLine = c.bytesPerLine;
        ASSERT_EQ(sc().ProgramBufferThreshold(g), 1);
        EXPECT_EQ(Shadow24(sc(), 0x35), c.expected) << c.bits << " bits";
    }
    // Set in the shadow, which is where the calculation takes s from. The base drops out and only
    // the line's share is left: (1500 / 6) x 2 / 2 = 250.
    sc().Channel().registerShadow[0x0B] = 0x8E;  // s = 6: no base
    ScanGeometry g;
    g.bitsPerPixel = 24;
    g.bytesPerLine = 3000;
    ASSERT_EQ(sc().ProgramBufferThreshold(g), 1);
    EXPECT_EQ(Shadow24(sc(), 0x35), 250u);
}

// The type goes into bits 7-6 of 0x67 and later acts as a power of two: type 2 means quarter
// steps, 1 << 2 = 4. A resolution above the list, such as 20000, gets the same type as 9600.
TEST_F(ScanProgramming, StepTypeFromTheProfileList) {
    // "FBMotorTypeSel" 2,2,1,1,2,2,1,1; 75 dpi takes the 100-dpi column.
    struct Case {
        int32_t yDpi;
        uint8_t expected;
    } cases[] = {{9600, 2}, {2400, 1}, {600, 2}, {150, 1}, {100, 1}, {75, 1}, {20000, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(sc().ProgramStepType(c.yDpi), 1);
        EXPECT_EQ(sc().Channel().registerShadow[0x67] >> 6, c.expected) << c.yDpi;
    }
}

TEST_F(ScanProgramming, PixelWindowOfAReflectiveMode) {
    // "[Speed1]" (4800 dpi): 0x17 = 0x15, 0x1D = 0x75, 0x9E = 0x2D (from
    // "[Common]"): base 21 x 2^5 + 2 x 21 x 2^5 = 2016 sensor pixels.
    ASSERT_EQ(sc().SelectScanMode(1, 24, 4800), 1);
    ScanGeometry g;
    g.bitsPerPixel = 24;
    g.xDpi = 4800;
    g.yDpi = 4800;
    g.xStart = 100;
    g.pixelsPerLine = 1000;
    // Three different bytes, so that a wrong byte order in 0x25-0x27 changes the value read back.
    g.lineCount = 0x012345;
    ASSERT_EQ(sc().ProgramPixelWindow(g), 1);
    // The sensor base plus the requested start: 2016 + 100.
    EXPECT_EQ(sc().Request().pixelStart, 2116);
    EXPECT_EQ(Shadow16(sc(), 0x30), 2116);
    // The end is exclusive: 2116 + 1000 pixels.
    EXPECT_EQ(Shadow16(sc(), 0x32), 3116);
    EXPECT_EQ(Shadow16(sc(), 0x2C), 4800);  // 4800 x 1 x (600 << 3) / 4800 with 0x05 = 0xC0
    EXPECT_EQ(Shadow24(sc(), 0x25), 0x012345u);
    // Feed: (1 << 0x67 bits 7-6) x 200 / 2 with 0x67 = 0x7F: 200.
    EXPECT_EQ(Shadow24(sc(), 0x3D), 200u);
    // A still scan feeds one step.
    g.geometryFlags = kGeometryStillScan;
    ASSERT_EQ(sc().ProgramPixelWindow(g), 1);
    EXPECT_EQ(Shadow24(sc(), 0x3D), 1u);
    // A window without a horizontal resolution is refused, not divided by 0.
    g.xDpi = 0;
    EXPECT_EQ(sc().ProgramPixelWindow(g), 0);
}

// The line select is the low nibble of 0x1E. It depends on resolution, width, the low-resolution
// flag and the link speed; the full-speed fixture below repeats 600 dpi and expects 3 where this
// link gives 0.
TEST_F(ScanProgramming, LineSelectHighSpeed) {
    struct Case {
        int32_t xDpi, yDpi, pixels, flags;
        uint8_t expected;
    } cases[] = {
        {600, 600, 100, 0, 0},
        {1200, 1200, 100000, 0, 1},                      // wide at 1200 dpi
        {100, 100, 10, kGeometryLowResolution, 2},       // option 0x80
        {150, 50, 10, kGeometryLowResolution, 3},
        {300, 300, 10, kGeometryLowResolution, 0},       // option needs xDpi <= 150
        {1200, 75, 100, 0, 0},
    };
    for (const Case& c : cases) {
        ScanGeometry g;
        g.xDpi = c.xDpi;
        g.yDpi = c.yDpi;
        g.pixelsPerLine = c.pixels;
        g.geometryFlags = c.flags;
        ASSERT_EQ(sc().ProgramLineSelect(g), 1);
        EXPECT_EQ(sc().Channel().registerShadow[0x1E] & 0x0F, c.expected) << c.xDpi << "/" << c.yDpi;
        // An ordinary scan leaves bit 6 of 0x02 clear; the calibration below is the contrast.
        EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x40, 0);
    }
    // A named local, so that it is still alive during the call below; an unnamed temporary would
    // be destroyed before ProgramLineSelect runs.
    ScanScope calibrating(sc(), ScanKind::Calibration);
    ScanGeometry g;
    g.xDpi = g.yDpi = 600;
    ASSERT_EQ(sc().ProgramLineSelect(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x40, 0x40);
}

// The link speed is settled while the device is brought up, so these cases need a session of their
// own rather than a switch inside a test.
class ScanProgrammingFullSpeed : public ScanProgramming {
protected:
    ScanProgrammingFullSpeed() : ScanProgramming("usb=1") {}
};

TEST_F(ScanProgrammingFullSpeed, LineSelectSlowReflective) {
    ScanGeometry g;
    g.xDpi = g.yDpi = 600;
    ASSERT_EQ(sc().ProgramLineSelect(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x1E] & 0x0F, 3);
    EXPECT_FALSE(sc().Timing().highSpeed);
    g.xDpi = g.yDpi = 300;
    ASSERT_EQ(sc().ProgramLineSelect(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x1E] & 0x0F, 0);
}

TEST_F(ScanProgramming, StillScanRegisters) {
    ScanGeometry g;
    g.geometryFlags = kGeometryStillScan;
    // Bits 5-3 start out set, so the check of mask 0x78 below proves that they are cleared as well
    // as that bit 6 is set.
    sc().Channel().registerShadow[0x02] = 0x38;
    ASSERT_EQ(sc().ProgramStillScan(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x21], 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x69], 1);
    EXPECT_EQ(Shadow24(sc(), 0x63), 0u);
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x78, 0x40);
    EXPECT_EQ(sc().Channel().registerShadow[0x1E] & 0x0F, 0);
    ASSERT_EQ(sc().ProgramBufferMode(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x20], 0x10);
}

TEST_F(ScanProgramming, RampLengthAt600Dpi) {
    // 600 dpi reflective colour ("RC-1200"): line period 360 x 10000 / 300 =
    // 12000; step type 2 (quarter) at 600 dpi; q = 12000 x 600 / (2400 x 4)
    // = 750 periods; the Motor1 ramp up to 750 plus the feed 200 x 4 / 2.
    ASSERT_EQ(sc().SelectScanMode(1, 24, 600), 1);
    ASSERT_EQ(sc().ProgramStepType(600), 1);
    ScanGeometry g;
    g.xDpi = g.yDpi = 600;
    ASSERT_EQ(sc().ProgramLineSelect(g), 1);
    const int32_t ramp = sc().ComputeRampLength(600);
    // The same ramp from the table directly.
    MotorTable t(1020, 150, 200, 6500, 6500);
    // 60 and 18 are the clock in MHz and the clocks per pixel behind the 300 ns period; they must
    // match the scanner's own timing for the two ramps to agree.
    t.SetTiming(60, 18, 4, 1);
    std::vector<uint16_t> periods(1020);
    // 750 is the period the ramp has to reach, and 400 is the feed that follows it.
    EXPECT_EQ(ramp, t.Fill(periods.data(), 1020, 750) + 400);
    // Without a resolution there is no target period, which is reported as -1 and not as a ramp of
    // length 0.
    EXPECT_EQ(sc().ComputeRampLength(0), -1);
}

TEST_F(ScanProgramming, ScanMotorRefusesALinePeriodOfZero) {
    // The motor's remainders are taken modulo the line period, so zero has to be turned down
    // before any of that arithmetic.
    ASSERT_EQ(sc().Channel().WriteRegister16(0x38, 0), 1);
    ScanGeometry g;
    g.xDpi = g.yDpi = 600;
    EXPECT_EQ(sc().ProgramScanMotor(g), 0);
}

TEST_F(ScanProgramming, ScanMotorCountsAndStepSetting) {
    // 600 dpi: line period 12000, quarter step: P = 12000 x 600 / 9600 = 750.
    ASSERT_EQ(sc().SelectScanMode(1, 24, 600), 1);
    ASSERT_EQ(sc().ProgramStepType(600), 1);
    ScanGeometry g;
    g.xDpi = g.yDpi = 600;
    g.bitsPerPixel = 24;
    ASSERT_EQ(sc().ProgramLineSelect(g), 1);
    ASSERT_EQ(sc().ProgramPixelWindow(g), 1);
    ASSERT_EQ(sc().ProgramScanMotor(g), 1);
    MotorTable t(1020, 150, 200, 6500, 6500);
    t.SetTiming(60, 18, 4, 1);
    std::vector<uint16_t> periods(1020);
    const int32_t m = t.Fill(periods.data(), 1020, 750);
    // The register counts in units of four table entries, rounded up: a ramp of 9 entries would
    // give 3 units, or 12 entries.
    const int32_t a = (m + 3) / 4;
    EXPECT_EQ(sc().Channel().registerShadow[0x21], a);
    EXPECT_EQ(sc().Channel().registerShadow[0x24], a);
    EXPECT_EQ(sc().Channel().registerShadow[0x69], 10);
    // "SSStep" at 600 dpi: 150.
    EXPECT_EQ(sc().Channel().registerShadow[0x22], 150);
    EXPECT_EQ(sc().Channel().registerShadow[0x23], 150);
    // Remainder 1: (sum + p x (feed - 1)) mod 12000 with the window's feed of
    // (1 << 2) x 200 / 2 = 400.
    int64_t sum = 0;
    // Summed over the rounded-up count, not over m, so up to three entries past the ramp's own
    // length are included, just as the motor runs them.
    for (int i = 0; i < a * 4; ++i) sum += periods[static_cast<size_t>(i)];
    const int64_t p = periods[static_cast<size_t>(a * 4 - 1)];
    // The steps after the ramp run at its last period p. With p = 750 the feed adds 750 x 399 =
    // 299250, which leaves 11250 modulo 12000.
    EXPECT_EQ(Shadow24(sc(), 0x63), static_cast<uint32_t>((sum + p * 399) % 12000));
    // The same remainder for the "SSStep" distance of 150 in place of the feed of 400.
    EXPECT_EQ(Shadow24(sc(), 0x60), static_cast<uint32_t>((sum + p * 149) % 12000));
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x18, 0x10);
}

// Programs a 600-dpi reflective colour scan up to the scan motor.
int ProgramScanAt600(Scanner& sc) {
    ScanGeometry g;
    g.xDpi = g.yDpi = 600;
    g.bitsPerPixel = 24;
    // The order matters: the mode sets the line period, and the step type must be in 0x67 before
    // the window works out its feed and the motor its ramp. The chain stops at the first step that
    // fails.
    if (!sc.SelectScanMode(1, 24, 600) || !sc.ProgramStepType(600) || !sc.ProgramLineSelect(g) ||
        !sc.ProgramPixelWindow(g))
        return 0;
    return sc.ProgramScanMotor(g);
}

TEST(ScanMotorDumpFile, HoldsTheUploadedTable) {
    // Declared before the session, so it is destroyed after it and the directory outlasts the
    // scanner that writes into it.
    ScratchDirectory dir("engine-scan-dump");
    SimSession s("", BuiltInProfileWith("SaveRawData=0", "SaveRawData=1"));
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(ProgramScanAt600(s.scanner()), 1);
    const MotorDump d = ReadMotorDump(dir.Path("motorScancurve.xls"));
    ASSERT_TRUE(d.ok);
    // First line: m2 = acceleration count x multiplier 4.
    EXPECT_EQ(d.header, std::to_string(s.scanner().Channel().registerShadow[0x21] * 4) + "\t pps \t Table ");
    // The dump holds the whole table, including the flat part behind the ramp.
    ASSERT_EQ(d.period.size(), 1020u);
    EXPECT_EQ(d.period.back(), 750);  // flat at the scan period
    // One step lasts 750 x 300 ns = 225000 ns, so the rate is 4444 steps a second after integer
    // division.
    EXPECT_EQ(d.pps.back(), 1000000000L / (750 * 300));
}

TEST(ScanMotorMaxSpeed, DerivedFromTheReflectiveLengthWhenSwitchedOn) {
    struct Case {
        const char* autoKey;
        int32_t flags;
        int32_t expectedMax;  // -1: computed below
    } cases[] = {
        {"AutoCalculateMaxPPS=0", kGeometryReflective, 6500},  // built-in: never changed
        {"AutoCalculateMaxPPS=1", kGeometryTransparency, 6500},  // only for reflective scans
        {"AutoCalculateMaxPPS=1", kGeometryReflective, -1},
    };
    for (const Case& c : cases) {
        SimSession s("", BuiltInProfileWith("AutoCalculateMaxPPS=0", c.autoKey));
        ASSERT_TRUE(s.opened());
        ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
        // Copied, changed and put back, so that only the flags differ from the geometry the
        // scanner already held. This has to happen before the scan is programmed, since the speed
        // is derived there.
        ScanGeometry requested = s.scanner().Request().requestedGeometry;
        requested.geometryFlags = c.flags;
        s.scanner().SetRequestedGeometry(requested);
        ASSERT_EQ(ProgramScanAt600(s.scanner()), 1);
        int32_t expected = c.expectedMax;
        if (expected < 0) {
            // Window length 56128 units = 11.69 inches: 28064 motor steps in
            // 600 x 11.69 x 12000 x 18 / 60 / 10^6 = 25.26 s gives v = 1112,
            // and twice that is below the default speed 6500.
            const double inches = 56128.0 / 4800.0;
            // One line takes 12000 x 18 / 60 = 3600 us; there are 600 of them to the inch.
            const double seconds = 600 * inches * 12000.0 * 18 / 60 / 1000000.0;
            // The steps are cut to a whole number, and adding 1 after the second cut keeps the
            // speed from falling short: 28064 / 25.26 = 1111.1 becomes 1112.
            const double v = std::trunc(std::trunc(2400 * inches) / seconds) + 1;
            expected = static_cast<int32_t>(2 * v);
            // Checks the test's own arithmetic against the worked number before it is used to
            // judge the scanner.
            ASSERT_EQ(expected, 2224);
        }
        EXPECT_EQ(s.scanner().Settings().MotorCurve(profile::ModeKey::Motor1, 3), expected) << c.autoKey;
    }
}

TEST_F(ScanProgramming, StepSettingZeroSetsTheBitInstead) {
    ScanGeometry g;
    g.yDpi = 4800;
    // A marker unlike any step setting expected here, so an unwanted write to 0x22 shows.
    sc().Channel().registerShadow[0x22] = 0x55;
    ASSERT_EQ(sc().ApplyStepSetting(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x40, 0x40);
    EXPECT_EQ(sc().Channel().registerShadow[0x22], 0x55);
    g.yDpi = 2400;
    ASSERT_EQ(sc().ApplyStepSetting(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x22], 75);
    g.yDpi = 75;  // no element: nothing written
    // The marker goes back in because the 2400-dpi step has just replaced it with 75.
    sc().Channel().registerShadow[0x22] = 0x55;
    ASSERT_EQ(sc().ApplyStepSetting(g), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x22], 0x55);
}

}  // namespace
}  // namespace xtr::engine::test
