// MotorTable: curve, periods and the cap that flattens the ramp.
#include "engine/motion/motor_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace xtr::engine {
namespace {

// "Motor4" of the built-in profile: gamma 150, min 200, def 6000, max 6000.
MotorTable Motor4(int32_t entries) { return MotorTable(entries, 150, 200, 6000, 6000); }

TEST(MotorTableCurve, RisesToTheMaximumWithTheGammaExponent) {
    MotorTable t = Motor4(1020);
    EXPECT_EQ(t.lastIndex, 1019);
    EXPECT_EQ(t.defaultPps, 6000);
    EXPECT_EQ(t.Speed(1019), 6000);
    // Speed i = 6000 x (i / 1019)^(2/3), truncated.
    for (int i : {1, 2, 100, 509, 1018}) {
        const auto expected =
            static_cast<int32_t>(std::exp(std::log(i / 1019.0) / 1.5) * 6000);
        EXPECT_EQ(t.Speed(i), expected) << "entry " << i;
    }
    for (int i = 2; i < 1020; ++i) EXPECT_GE(t.Speed(i), t.Speed(i - 1));
}

TEST(MotorTableCurve, EntryZeroIsTheSlowerOfMinimumAndEntryOne) {
    // Speed 1 of Motor4 over 1020 entries is 6000 x (1/1019)^(2/3) = 59.
    const int32_t speed1 = Motor4(1020).Speed(1);
    ASSERT_EQ(speed1, 59);
    struct Case {
        int32_t entries, minPps, maxPps;
        int32_t expected;
    } cases[] = {
        {1020, 200, 6000, 59},  // entry 1 is slower than the minimum
        {1020, 10, 6000, 10},   // the minimum is slower
        {2, 500, 300, 300},     // entry 1 is the maximum, below the minimum
    };
    for (const Case& c : cases) {
        MotorTable t(c.entries, 150, c.minPps, 1000, c.maxPps);
        EXPECT_EQ(t.Speed(0), c.expected) << c.entries << " entries, min " << c.minPps;
    }
}

TEST(MotorTableCurve, DegenerateShapesStayInsideTheTable) {
    // Zero or negative entry counts give a one-entry table; a gamma of 0
    // gives a linear curve instead of dividing by 0.
    MotorTable none(0, 150, 200, 6000, 6000);
    EXPECT_EQ(none.Entries(), 1);
    EXPECT_EQ(none.Speed(0), 200);
    MotorTable linear(11, 0, 1, 10, 1000);
    EXPECT_EQ(linear.Speed(5), 500);
    EXPECT_EQ(linear.Speed(10), 1000);
}

TEST(MotorTablePeriods, DefaultSpeedPeriodOfTheWorkedExample) {
    // Clock 60 MHz, clock divisor 18, half step (2), time factor 1: divisor 36.
    MotorTable t = Motor4(1020);
    t.SetTiming(60, 18, 2, 1);
    EXPECT_EQ(t.clockTicks, 62914560);
    EXPECT_EQ(t.divisor, 36);
    EXPECT_EQ(t.PeriodOf(6000), 291);

    std::vector<uint16_t> periods(1020);
    const int32_t ramp = t.Fill(periods.data(), 1020, kCapDefaultSpeed);
    // The ramp ends at the first entry at or below 291; from there on flat.
    std::vector<uint16_t> raw(1020);
    ASSERT_EQ(t.ToPeriods(raw.data(), 1020), 1020);
    int32_t first = 0;
    while (raw[static_cast<size_t>(first)] > 291) ++first;
    EXPECT_EQ(ramp, first + 1);
    for (int32_t i = 0; i < first; ++i) EXPECT_EQ(periods[static_cast<size_t>(i)], raw[static_cast<size_t>(i)]);
    for (int32_t i = first; i < 1020; ++i) EXPECT_EQ(periods[static_cast<size_t>(i)], 291);
    // The 2000-step move's acceleration count needs a ramp of at least 999.
    EXPECT_GE(ramp, 999);
}

TEST(MotorTablePeriods, ClampedToOneAndLongest) {
    MotorTable t(4, 100, 1, 2, 3);
    t.SetTiming(60, 1, 1, 1);
    EXPECT_EQ(t.PeriodOf(1), 0xFFFF);        // 62914560 is far beyond 16 bits
    EXPECT_EQ(t.PeriodOf(0), 0xFFFF);        // a speed of 0 is never divided by
    EXPECT_EQ(t.PeriodOf(-5), 0xFFFF);
    EXPECT_EQ(t.PeriodOf(100000000), 1);     // below one tick
    EXPECT_EQ(t.SetTiming(60, 1, 1, 1), 0);  // first period beyond 0xFFFF
}

TEST(MotorTablePeriods, TableSpeedTruncatingToZeroGetsTheLongestPeriod) {
    // max 2 pps over 255 entries: the first speeds truncate to 0.
    MotorTable t(255, 150, 0, 2, 2);
    ASSERT_EQ(t.Speed(1), 0);
    t.SetTiming(60, 18, 2, 1);
    std::vector<uint16_t> periods(255);
    ASSERT_EQ(t.ToPeriods(periods.data(), 255), 255);
    EXPECT_EQ(periods[0], 0xFFFF);
    EXPECT_EQ(periods[1], 0xFFFF);
}

TEST(MotorTablePeriods, SetTimingReportsAPlausibleRange) {
    struct Case {
        int32_t clock, clockDivisor, step, time;
        int expected;
    } cases[] = {
        {60, 18, 2, 1, 1},    // 29620 at 59 pps down to 291: in range
        {60, 1, 1, 1, 0},     // entry 0: 62914560 / 59 is beyond 0xFFFF
        {1, 1000, 1, 1, 0},   // last entry: 1048576 / 6000000 is below 1
        {1, 1, 1, 1, 1},      // 17772 down to 174
    };
    for (const Case& c : cases) {
        MotorTable t = Motor4(1020);
        EXPECT_EQ(t.SetTiming(c.clock, c.clockDivisor, c.step, c.time), c.expected)
            << c.clock << " MHz";
    }
}

TEST(MotorTableFill, CapFlattensFromTheFirstEntryAtOrBelowIt) {
    MotorTable t = Motor4(255);
    t.SetTiming(60, 18, 2, 1);
    std::vector<uint16_t> raw(255);
    ASSERT_EQ(t.ToPeriods(raw.data(), 255), 255);

    struct Case {
        int32_t cap;
        int32_t expectedRamp;
        int32_t flatValue;
    } cases[] = {
        {0xFFFF, 1, 0xFFFF},  // entry 0 is already at the cap
        {100000, 1, 0xFFFF},  // caps clamp to 0xFFFF
        {0, 255, 0},          // clamps to 1: nothing reaches it, nothing flattened
        {-7, 255, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> out(255);
        EXPECT_EQ(t.Fill(out.data(), 255, c.cap), c.expectedRamp) << "cap " << c.cap;
        if (c.flatValue != 0) {
            for (uint16_t p : out) EXPECT_EQ(p, c.flatValue);
        } else {
            EXPECT_EQ(out, raw);
        }
    }
}

TEST(MotorTableFill, CountLimitsTheEntriesWritten) {
    MotorTable t = Motor4(255);
    t.SetTiming(60, 18, 2, 1);
    std::vector<uint16_t> out(300, 0xABCD);
    EXPECT_EQ(t.ToPeriods(out.data(), 300), 255);
    EXPECT_EQ(out[255], 0xABCD);  // nothing written past the table
    EXPECT_EQ(t.ToPeriods(out.data(), 10), 10);
    EXPECT_EQ(t.Fill(out.data(), 0, kCapDefaultSpeed), 0);
    EXPECT_EQ(t.Fill(nullptr, 10, kCapDefaultSpeed), 0);
}

}  // namespace
}  // namespace xtr::engine
