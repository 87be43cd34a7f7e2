// Carriage moves, home, waits, motor currents and the move dump on the
// virtual scanner.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/engine_sim_session.h"
#include "support/trace_match.h"

namespace xtr::engine::test {
namespace {

// A scanner brought up on a fresh virtual scanner.
class Motor : public ::testing::Test {
protected:
    explicit Motor(const std::string& options = "") : s(options) {}
    void SetUp() override {
        ASSERT_TRUE(s.opened());
        ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    }
    Scanner& sc() { return s.scanner(); }
    // The requested geometry with its flags (and resolution) replaced.
    void SetRequest(int32_t flags, int32_t yDpi) {
        ScanGeometry g = sc().Request().requestedGeometry;
        g.geometryFlags = flags;
        g.yDpi = yDpi;
        sc().SetRequestedGeometry(g);
    }
    void SetRequest(int32_t flags) { SetRequest(flags, sc().Request().requestedGeometry.yDpi); }
    bool AtHome() {
        bool home = false;
        EXPECT_EQ(sc().IsAtHome(home), 1);
        return home;
    }
    SimSession s;
};

TEST_F(Motor, Move2000RegisterSequence) {
    const size_t from = s.TraceLength();
    ASSERT_EQ(sc().MoveCarriage(2000), 1);
    EXPECT_TRUE(TraceMatches(LoadFixture("move_2000.trace"), s.Trace(), from));
    EXPECT_EQ(sc().Channel().registerShadow[0x6A], 249);
    EXPECT_EQ(sc().Channel().registerShadow[0x3F], 8);
}

TEST_F(Motor, MovesLandWhereTheyAreAsked) {
    struct Step {
        int32_t steps;
        long expectedTarget;
    } steps[] = {{2000, 2000}, {-500, 1500}, {17, 1517}, {9000, 10517}, {-10517, 0}};
    for (const Step& step : steps) {
        const size_t from = s.TraceLength();
        ASSERT_EQ(sc().MoveCarriage(step.steps), 1) << step.steps;
        EXPECT_EQ(s.LastMoveTarget(from), step.expectedTarget) << step.steps;
    }
    EXPECT_TRUE(AtHome());
}

TEST_F(Motor, ZeroStepsTouchNothing) {
    const size_t from = s.TraceLength();
    EXPECT_EQ(sc().MoveCarriage(0), 1);
    EXPECT_EQ(s.TraceLength(), from);
}

TEST_F(Motor, OneHalfStepGivesCountOneAndFeedOne) {
    // The ramp of at least one count (x 2 x multiplier 4) plus the feed: the
    // shortest move the tables allow is 9 half steps, longer than asked.
    const size_t from = s.TraceLength();
    ASSERT_EQ(sc().MoveCarriage(1), 1);
    EXPECT_EQ(s.LastMoveTarget(from), 9);
    EXPECT_EQ(sc().Channel().registerShadow[0x6A], 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x3D], 0);
    EXPECT_EQ(sc().Channel().registerShadow[0x3E], 0);
    EXPECT_EQ(sc().Channel().registerShadow[0x3F], 1);
}

TEST_F(Motor, GoHomeFromAnywhereReachesHome) {
    for (int32_t start : {1, 700, 30000}) {
        ASSERT_EQ(sc().MoveCarriage(start), 1);
        ASSERT_FALSE(AtHome()) << start;
        const size_t from = s.TraceLength();
        ASSERT_EQ(sc().GoHome(), 1);
        ASSERT_EQ(sc().WaitForHome(kMotorTimeoutMs), 1) << start;
        EXPECT_TRUE(AtHome()) << start;
        // 13 inches backward: 62400 units asked, the carriage stops at home.
        EXPECT_EQ(s.LastMoveTarget(from), 0) << start;
    }
    // At home GoHome moves nothing.
    const size_t from = s.TraceLength();
    ASSERT_EQ(sc().GoHome(), 1);
    EXPECT_EQ(s.LastMoveTarget(from), -1);
}

TEST_F(Motor, ReflectiveStartIs1200UnitsFromHome) {
    ASSERT_EQ(sc().MoveCarriage(3000), 1);
    const size_t from = s.TraceLength();
    ASSERT_EQ(sc().MoveToReflectiveStart(), 1);
    EXPECT_EQ(s.LastMoveTarget(from), 1200);
    EXPECT_EQ(sc().Motion().motorSource, kLampReflective);
}

TEST_F(Motor, CurrentCodesAreEncodedPerMove) {
    // Flatbed lists at 1200 dpi: go home 7, forward 4, backward 4, scan 4;
    // film lists at 1200 dpi: 7, 5, 5, 5.
    struct Case {
        int32_t source, dpi;
        uint8_t fields, highs;
    } cases[] = {
        {kLampReflective, 1200, 0x00 | 3 << 4 | 3 << 2 | 3, 0x00},
        {kLampFilm, 1200, 0x00 | 1 << 4 | 1 << 2 | 1, 0x00},
        {kLampReflective, 100, 0x00, 0x00},
        // 75 dpi has no column: the 100-dpi column serves it.
        {kLampReflective, 75, 0x00, 0x00},
        // Infrared uses the film lists; 4800 dpi: 7, 5, 5, 5.
        {kLampInfrared, 4800, 0x00 | 1 << 4 | 1 << 2 | 1, 0x00},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sc().SetMotorCurrents(c.source, c.dpi), 1);
        EXPECT_EQ(sc().Channel().registerShadow[0x80], c.fields) << c.source << " " << c.dpi;
        EXPECT_EQ(sc().Channel().registerShadow[0xAC], c.highs) << c.source << " " << c.dpi;
        EXPECT_EQ(sc().Channel().registerShadow[0x6B] & 0x70, 0x70);
        EXPECT_EQ(sc().Channel().registerShadow[0x6E] & 0x1C, 0x1C);
    }
}

TEST_F(Motor, AmplifiedFilmRaisesTheScanCurrentAtListedResolutions) {
    SetRequest(kGeometryFilmGains);
    const float* gains = sc().Request().filmGains;
    sc().SetFilmGains(gains[0], 1.5f, gains[2]);
    struct Case {
        int32_t yDpi;
        uint8_t scanField, scanHigh;
    } cases[] = {
        {600, 2, 0},   // code 6
        {2400, 1, 0},  // code 5
        {4800, 0, 0},  // code 7
        {150, 0, 0},   // not listed: the profile's code (film 150 dpi: 7)
    };
    for (const Case& c : cases) {
        SetRequest(kGeometryFilmGains, c.yDpi);
        ASSERT_EQ(sc().SetMotorCurrents(kLampFilm, 150), 1);
        EXPECT_EQ(sc().Channel().registerShadow[0x80] & 3, c.scanField) << c.yDpi;
        EXPECT_EQ(sc().Channel().registerShadow[0xAC] & 3, c.scanHigh) << c.yDpi;
    }
}

TEST_F(Motor, OutputLinesSetTheirBits) {
    ASSERT_EQ(sc().SetMotorOutputA(1, 0), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x6C] & 0x20, 0);
    EXPECT_EQ(sc().Channel().registerShadow[0xA6] & 0x01, 1);
    ASSERT_EQ(sc().SetMotorOutputA(0, 500), 1);  // off: no move
    EXPECT_EQ(sc().Channel().registerShadow[0x6C] & 0x20, 0x20);
    EXPECT_EQ(sc().Channel().registerShadow[0xA6] & 0x01, 0);
    EXPECT_TRUE(AtHome());
    ASSERT_EQ(sc().SetMotorOutputB(0, 0), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x6C] & 0x40, 0x40);
    const size_t from = s.TraceLength();
    ASSERT_EQ(sc().SetMotorOutputB(1, 800), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x6C] & 0x40, 0);
    EXPECT_EQ(s.LastMoveTarget(from), 800);
}

TEST_F(Motor, ScanFeedTableUsesTheScanStepType) {
    // 0x68 bits 7-6 = 1 after the bring-up: half step, table 4, count m / 4.
    ASSERT_EQ(sc().LoadScanFeedTable(), 1);
    EXPECT_EQ(sc().Motion().motorTableFlag, 0);
    const uint8_t normal = sc().Channel().registerShadow[0x6A];
    EXPECT_GE(normal, 249);
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x10, 0x10);
    // Option 0x80 caps the table at 1500 / 2: a short ramp and the flag.
    SetRequest(kGeometryLowResolution);
    ASSERT_EQ(sc().LoadScanFeedTable(), 1);
    EXPECT_EQ(sc().Motion().motorTableFlag, 1);
    EXPECT_LT(sc().Channel().registerShadow[0x6A], normal);
}

TEST_F(Motor, CappedTablesMakeSlowerMoves) {
    // The same 4000-unit move with the normal table, the low-resolution cap
    // (option 0x80: 1500 / 2) and the slow film cap (3248 / 2): the flatter
    // the table, the longer the move.
    auto timedMove = [&](int32_t steps) {
        const size_t from = s.TraceLength();
        EXPECT_EQ(sc().MoveCarriage(steps), 1);
        return s.LastMoveDuration(from);
    };
    const long normal = timedMove(4000);
    timedMove(-4000);
    SetRequest(kGeometryLowResolution);
    const long lowResolution = timedMove(4000);
    timedMove(-4000);
    SetRequest(0);
    sc().SetSlowMoves(true);
    const long slow = timedMove(4000);
    ASSERT_GT(normal, 0);
    EXPECT_GT(lowResolution, normal);
    EXPECT_GT(slow, lowResolution);
    // The acceleration count stays that of the uncapped ramp: m / 4 with m
    // the ramp of "Motor4" up to its default speed.
    MotorTable t(1020, 150, 200, 6000, 6000);
    t.SetTiming(60, 18, 2, 1);
    std::vector<uint16_t> periods(1020);
    EXPECT_EQ(sc().Channel().registerShadow[0x6A], t.Fill(periods.data(), 1020, kCapDefaultSpeed) / 4);
}

TEST_F(Motor, ScanPreparationClearsTheMotionBitsAndReloadsTheMotorKeys) {
    ASSERT_EQ(sc().Channel().SetRegisterBits(0x0A, 5, 5, 1), 1);
    ASSERT_EQ(sc().Channel().SetRegisterBits(0x02, 6, 6, 1), 1);
    ASSERT_EQ(sc().PrepareScanMotion(kLampFilm), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x0A] & 0x20, 0);
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x40, 0);
    EXPECT_EQ(sc().Motion().motorSource, kLampFilm);
    // Infrared keeps the motor settings of the last source.
    ASSERT_EQ(sc().Channel().SetRegisterBits(0x02, 6, 6, 1), 1);
    ASSERT_EQ(sc().PrepareScanMotion(kLampInfrared), 1);
    EXPECT_EQ(sc().Channel().registerShadow[0x02] & 0x40, 0x40);
    EXPECT_EQ(sc().Motion().motorSource, kLampFilm);
}

TEST_F(Motor, StepClockDivisorFromTheRegisters) {
    struct Case {
        uint8_t reg09, reg06;
        int32_t expected;
    } cases[] = {{0x00, 0xD0, 18}, {0x00, 0xF0, 16}, {0x00, 0x20, 12}, {0x40, 0xD0, 2}, {0xC0, 0xD0, 4}};
    for (const Case& c : cases) {
        sc().Channel().registerShadow[0x09] = c.reg09;
        sc().Channel().registerShadow[0x06] = c.reg06;
        EXPECT_EQ(sc().StepClockDivisor(), c.expected);
    }
}

TEST(MotorDumpFile, WrittenOnlyWhenSaveRawDataIsSet) {
    ScratchDirectory dir("engine-move-dump");
    {
        SimSession plain;
        ASSERT_TRUE(plain.opened());
        ASSERT_EQ(plain.scanner().FindScanner(), kStatusOk);
        ASSERT_EQ(plain.scanner().MoveCarriage(300), 1);
    }
    EXPECT_FALSE(ReadMotorDump(dir.Path("motorMovecurve.xls")).ok);

    SimSession dump("", BuiltInProfileWith("SaveRawData=0", "SaveRawData=1"));
    ASSERT_TRUE(dump.opened());
    ASSERT_EQ(dump.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(dump.scanner().MoveCarriage(300), 1);
    ASSERT_EQ(dump.scanner().MoveCarriage(-300), 1);  // overwrites: the absolute count
    const MotorDump d = ReadMotorDump(dir.Path("motorMovecurve.xls"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.header, "300\t pps \t Table ");
    ASSERT_EQ(d.period.size(), 1020u);
    for (size_t i = 0; i < d.period.size(); ++i) {
        EXPECT_EQ(d.index[i], static_cast<long>(i));
        EXPECT_EQ(d.pps[i], 1000000000L / (d.period[i] * 300));
    }
    EXPECT_EQ(d.period.back(), 291);  // flattened at the default speed
}

class MotorFaults : public ::testing::Test {};

TEST_F(MotorFaults, StuckMotorAndMissingHomeTimeOut) {
    {
        SimSession s("fail=motorstuck");
        ASSERT_TRUE(s.opened());
        const uint32_t start = platform::TickCount();
        EXPECT_EQ(s.scanner().WaitMotorStop(), 0);
        EXPECT_GE(platform::TickCount() - start, kMotorTimeoutMs);
    }
    {
        SimSession s("fail=nohome");
        ASSERT_TRUE(s.opened());
        ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
        ASSERT_EQ(s.scanner().MoveCarriage(1000), 1);
        ASSERT_EQ(s.scanner().GoHome(), 1);
        const uint32_t start = platform::TickCount();
        EXPECT_EQ(s.scanner().WaitForHome(kMotorTimeoutMs), 0);
        const uint32_t elapsed = platform::TickCount() - start;
        EXPECT_GE(elapsed, kMotorTimeoutMs);
        EXPECT_LT(elapsed, kMotorTimeoutMs + 100);
    }
}

}  // namespace
}  // namespace xtr::engine::test
