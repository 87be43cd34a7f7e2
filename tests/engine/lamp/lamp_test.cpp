// Lamps, the lamp timer and the transparency unit's sense on the virtual
// scanner.
#include <gtest/gtest.h>

#include "support/engine_sim_session.h"

namespace xtr::engine::test {
namespace {

struct LampCase {
    const char* options;
    int32_t lamp;
    int32_t expectedState;  // GetLampState after SelectLamp
};

class Lamps : public ::testing::TestWithParam<LampCase> {};

TEST_P(Lamps, TheSelectedLampLights) {
    const LampCase& c = GetParam();
    SimSession s(c.options);
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(s.scanner().SelectLamp(c.lamp), 1);
    int32_t state = -1;
    ASSERT_EQ(s.scanner().GetLampState(state), kStatusOk);
    EXPECT_EQ(state, c.expectedState);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Lamps,
    ::testing::Values(LampCase{"", kLampReflective, kLampReflective},
                      LampCase{"", kLampFilm, kLampFilm},
                      LampCase{"", kLampNone, kLampNone},
                      // The film lamp needs the transparency unit.
                      LampCase{"tpu=0", kLampFilm, kLampNone},
                      // A lamp that never lights reads as none.
                      LampCase{"fail=dark", kLampReflective, kLampNone}));

TEST(LampSelect, InfraredSwitchesTheInfraredLine) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(s.scanner().SelectLamp(kLampInfrared), 1);
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x6C] & 0x80, 0x80);
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x03] & 0x10, 0);
    ASSERT_EQ(s.scanner().SelectLamp(kLampNone), 1);
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x6C] & 0x80, 0);
    // An unknown lamp writes nothing after the timer re-arm.
    const size_t from = s.TraceLength();
    EXPECT_EQ(s.scanner().SelectLamp(3), 1);
    const auto t = s.Trace();
    EXPECT_EQ(t.size() - from, 2u);
}

TEST(LampState, FilmSelectedWithItsLampOffNamesNoLamp) {
    // Film selected, then the infrared lamp: 0x03 bits 5-4 read 10 while a
    // lamp is lit. No lamp value belongs to that pattern; the answer is 0.
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(s.scanner().SelectLamp(kLampFilm), 1);
    ASSERT_EQ(s.scanner().SelectLamp(kLampInfrared), 1);
    ASSERT_EQ(s.scanner().Channel().registerShadow[0x03] & 0x30, 0x20);
    int32_t lamp = -1;
    ASSERT_EQ(s.scanner().GetLampState(lamp), kStatusOk);
    EXPECT_EQ(lamp, kLampNone);
}

TEST(LampSelect, FailsWhenTheLampRegisterCannotBeWritten) {
    // Register 0x03's slow writes read back another value.
    SimSession s("fail=slowreg@03");
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.scanner().SelectLamp(kLampReflective), 0);
}

TEST(LampTimer, CountAndScaleByValue) {
    struct Case {
        uint32_t value;
        bool enabled;
        uint8_t count, scale;
    } cases[] = {
        {12, true, 12, 0}, {14, true, 14, 0}, {15, true, 7, 1}, {30, true, 15, 1},
        {40, true, 10, 2}, {62, true, 15, 2}, {100, true, 0, 0}, {254, true, 0, 0},
        {255, false, 0, 0}, {300, false, 0, 0},
    };
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    for (const Case& c : cases) {
        // Start from a known timer so that "left alone" shows.
        s.scanner().Channel().registerShadow[0x03] &= 0x70;
        s.scanner().Channel().registerShadow[0x05] &= 0xCF;
        ASSERT_EQ(s.scanner().SetLampTimer(c.value), 1) << c.value;
        const uint8_t r03 = s.scanner().Channel().registerShadow[0x03];
        const uint8_t r05 = s.scanner().Channel().registerShadow[0x05];
        EXPECT_EQ((r03 & 0x80) != 0, c.enabled) << c.value;
        EXPECT_EQ(r03 & 0x0F, c.count) << c.value;
        EXPECT_EQ((r05 >> 4) & 3, c.scale) << c.value;
    }
}

TEST(FilmUnit, PresenceFollowsTheSenseLine) {
    for (const char* options : {"tpu=1", "tpu=0"}) {
        SimSession s(options);
        ASSERT_TRUE(s.opened());
        int32_t attached = -1;
        ASSERT_EQ(s.scanner().GetFilmUnitPresence(attached), kStatusOk);
        EXPECT_EQ(attached, options[4] == '1' ? 1 : 0) << options;
        int32_t sensed = -1;
        ASSERT_EQ(s.scanner().ReadFilmUnitSense(sensed), 1);
        EXPECT_EQ(sensed, attached);
    }
}

TEST(FilmUnit, ReadFailuresHaveTheirCodes) {
    // Transfers: descriptor 1, speed 2, select 6d 3, read 6d 4, select 6d 5...
    struct Case {
        const char* options;
        StatusCode expected;
    } cases[] = {{"fail=unplug@3", kStatusFilmSenseFirst}, {"fail=unplug@5", kStatusFilmSenseLater}};
    for (const Case& c : cases) {
        SimSession s(c.options);
        ASSERT_TRUE(s.opened());
        int32_t attached = -1;
        EXPECT_EQ(s.scanner().GetFilmUnitPresence(attached), c.expected) << c.options;
    }
}

TEST(LampState, ReadFailuresHaveTheirCodes) {
    struct Case {
        const char* options;
        StatusCode expected;
    } cases[] = {{"fail=unplug@3", kStatusLampReadSelect}, {"fail=unplug@5", kStatusLampReadStatus}};
    for (const Case& c : cases) {
        SimSession s(c.options);
        ASSERT_TRUE(s.opened());
        int32_t lamp = -1;
        EXPECT_EQ(s.scanner().GetLampState(lamp), c.expected) << c.options;
    }
}

}  // namespace
}  // namespace xtr::engine::test
