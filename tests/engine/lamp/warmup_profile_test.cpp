// The warm-up's profile switches on the virtual scanner: the counted
// warm-up ("SwitchATEWarmupCount"), warm-up switched off ("WarmUpSwitch" 0),
// a lamp that never reaches its targets ("WarmParamR" out of reach) and the
// lamp's "WarmUpTime"; the warm-up of a cold lamp in device time.
// Each case runs its own Scanner with its own profile text, globals and
// shared block, as the SetLamp export would.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/library_globals.h"
#include "engine/scanner.h"
#include "platform/clock.h"
#include "platform/shared_block.h"
#include "profile/scan_profile.h"

namespace {

using xtr::engine::LibraryGlobals;
using xtr::engine::Scanner;

// The built-in profile (or `base`) with one [Init] line replaced.
std::string ProfileWith(const std::string& base, const std::string& from, const std::string& to) {
    std::string text(base);
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
std::string ProfileWith(const std::string& from, const std::string& to) {
    return ProfileWith(std::string(xtr::profile::BuiltInProfileText()), from, to);
}

class WarmUpProfile : public ::testing::Test {
protected:
    // A scanner with `profile` on a fresh virtual scanner (its own seed),
    // brought up, with the start position already known.
    void Start(const std::string& profile, int seed, const std::string& options = "noise=0") {
        scanner = std::make_unique<Scanner>(profile);
        const std::string path = "sim:seed=" + std::to_string(seed) + "," + options;
        ASSERT_EQ(scanner->Channel().OpenDevice(path.c_str()), 1);
        ASSERT_EQ(scanner->FindScanner(), 0);
        shared.leadEdgeOffset = 1664;
        shared.sideEdgeOffset = 880;
    }
    void TearDown() override {
        if (scanner) scanner->Channel().CloseDevice();
    }

    // SetLamp(lamp) while it answers the warming family; the codes.
    std::vector<uint16_t> WarmUp(uint8_t lamp, int limit = 120) {
        std::vector<uint16_t> codes;
        for (int i = 0; i < limit; ++i) {
            codes.push_back(scanner->RunSetLamp(lamp, *globals, shared));
            if (!XtrStatusCallSetLampAgain(codes.back())) break;
        }
        return codes;
    }

    bool AtHome() {
        bool home = false;
        EXPECT_EQ(scanner->IsAtHome(home), 1);
        return home;
    }

    std::unique_ptr<Scanner> scanner;
    std::unique_ptr<LibraryGlobals> globals = std::make_unique<LibraryGlobals>();
    xtr::platform::SharedState shared{};
};

TEST_F(WarmUpProfile, CountedWarmUpEndsAfterItsPasses) {
    struct Case {
        const char* count;
        uint8_t lamp;
        std::vector<uint16_t> codes;
    };
    const Case cases[] = {
        {"SwitchATEWarmupCount=3", 1, {XTR_STATUS_WARMING, XTR_STATUS_WARMING + 1, 0}},
        {"SwitchATEWarmupCount=1", 1, {XTR_STATUS_WARMING, 0}},
        {"SwitchATEWarmupCount=5", 4, {XTR_STATUS_WARMING, XTR_STATUS_WARMING + 1, XTR_STATUS_WARMING + 2, XTR_STATUS_WARMING + 3, 0}},
    };
    int seed = 300;
    for (const Case& c : cases) {
        Start(ProfileWith("SwitchATEWarmupCount=0", c.count), seed++, "noise=0,warm=1");
        EXPECT_EQ(WarmUp(c.lamp), c.codes) << c.count;
        EXPECT_EQ(shared.lastLamp, c.lamp) << c.count;
        EXPECT_EQ(globals->warmupCount, 0) << c.count;
        // Back at home: the reflective lamp moves back from the white
        // reference, the film lamp goes home.
        EXPECT_TRUE(AtHome()) << c.count;
        scanner->Channel().CloseDevice();
        globals = std::make_unique<LibraryGlobals>();
        shared = {};
    }
}

TEST_F(WarmUpProfile, WarmUpSwitchedOffSwitchesNoLamp) {
    Start(ProfileWith("WarmUpSwitch=1", "WarmUpSwitch=0"), 310);
    int32_t litBefore = -1;
    ASSERT_EQ(scanner->GetLampState(litBefore), 0);
    EXPECT_EQ(scanner->RunSetLamp(4, *globals, shared), 0);
    EXPECT_EQ(shared.lastLamp, 4);
    int32_t lit = -1;
    ASSERT_EQ(scanner->GetLampState(lit), 0);
    EXPECT_EQ(lit, litBefore) << "no lamp switched";
    uint8_t r0a = 0;
    ASSERT_EQ(scanner->Channel().ReadRegister(0x0A, r0a), 1);
    EXPECT_EQ(r0a & 0x10, 0x10) << "register 0x0A bit 4 marks the skipped warm-up";
}

TEST_F(WarmUpProfile, DimLampWarmsUntilTheLongLimit) {
    // Targets no sample reaches: after 10 passes or seconds the lamp counts
    // as dim and may warm until pass 89 or 89 seconds, then counts as warm.
    Start(ProfileWith("WarmParamR=60,56,58", "WarmParamR=255,255,255"), 320, "noise=0,warm=1");
    const auto codes = WarmUp(1);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0);
    const size_t passes = codes.size() - 1;  // after the switch-on answer
    const uint32_t elapsed = xtr::platform::TickCount() - scanner->Lamp().warmStartTick;
    EXPECT_TRUE(passes >= 89 || elapsed >= 89000) << passes << " passes, " << elapsed << " ms";
    EXPECT_GT(passes, 29u) << "beyond the normal limit";
    EXPECT_EQ(scanner->Lamp().slowWarmup, 0) << "cleared at the limit";
    EXPECT_TRUE(AtHome());
    EXPECT_EQ(shared.lastLamp, 1);
}

TEST_F(WarmUpProfile, BrightLampStopsAtTheNormalLimitWhenNeverSteady) {
    // Targets just above what the lamp gives keep it from "warm" but not
    // "dim" (above 70 %): the normal limit ends it. That limit is the
    // lamp's "WarmUpTime" in passes and seconds (45 for the reflective lamp
    // in the built-in profile), never less than 29; the passes come one a
    // second, so the pass and the time limit agree.
    Start(ProfileWith("WarmParamR=60,56,58", "WarmParamR=255,255,255"), 321, "noise=0,warm=1");
    // Measure the warm lamp's level first, then aim the targets just above
    // it (85 % of the target stays above the level, 70 % below).
    (void)WarmUp(1, 3);
    const auto& levels = scanner->Lamp().warmPrevLevel;
    const uint16_t level = *std::max_element(std::begin(levels), std::end(levels));
    ASSERT_GT(level, 20);
    scanner->Channel().CloseDevice();
    const int target = std::min(255, level * 100 / 80);
    const std::string targets = "WarmParamR=" + std::to_string(target) + "," + std::to_string(target) + "," +
                                std::to_string(target);
    struct Case {
        const char* warmUpTime;
        size_t limit;
    };
    const Case cases[] = {{"WarmUpTime=45,90,45", 45}, {"WarmUpTime=20,20,20", 29}, {"WarmUpTime=60,90,45", 60}};
    int seed = 322;
    for (const Case& c : cases) {
        globals = std::make_unique<LibraryGlobals>();
        shared = {};
        const std::string profile = ProfileWith("WarmUpTime=45,90,45", c.warmUpTime);
        Start(ProfileWith(profile, "WarmParamR=60,56,58", targets), seed++, "noise=0,warm=1");
        const auto codes = WarmUp(1);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 0) << c.warmUpTime;
        const size_t passes = codes.size() - 1;
        const uint32_t elapsed = xtr::platform::TickCount() - scanner->Lamp().warmStartTick;
        EXPECT_EQ(passes, c.limit) << c.warmUpTime << ": " << passes << " passes, " << elapsed << " ms";
        // One pass a second: the last pass came limit - 1 seconds after the first.
        EXPECT_GE(elapsed, (c.limit - 1) * 1000) << c.warmUpTime;
        EXPECT_LT(elapsed, c.limit * 1000) << c.warmUpTime;
        scanner->Channel().CloseDevice();
    }
}

// The warm-up of a cold lamp ends on a lamp that a scan can use: passes one
// a second of device time, and steady by then, so that the lamp a minute
// later (the calibration and the scan that follow) is within a few per cent
// of it. Judged per pass at the device's pace of several passes a second, a
// lamp brightening by 5 % a second passed, and a minute later it was a
// third brighter.
TEST_F(WarmUpProfile, ColdLampIsSteadyWhenDeclaredWarm) {
    struct Case {
        uint8_t lamp;
        int seed;
    };
    for (const Case c : {Case{1, 330}, Case{4, 331}}) {
        globals = std::make_unique<LibraryGlobals>();
        shared = {};
        Start(std::string(xtr::profile::BuiltInProfileText()), c.seed, "noise=1");
        const auto codes = WarmUp(c.lamp, 200);
        ASSERT_FALSE(codes.empty());
        ASSERT_EQ(codes.back(), 0) << int(c.lamp);
        const size_t passes = codes.size() - 1;
        const uint32_t elapsed = xtr::platform::TickCount() - scanner->Lamp().warmStartTick;
        EXPECT_GE(elapsed + 1000, (passes - 1) * 1000) << int(c.lamp) << ": passes one a second";
        EXPECT_GE(passes, 10u) << int(c.lamp) << ": a cold lamp is not steady at once";
        uint32_t atEnd[3] = {};
        ASSERT_TRUE(scanner->Lamp().warmHistory.Latest(atEnd));

        // A minute later the same lamp, sampled by a new request.
        xtr::platform::SleepMs(60000);
        shared.lastLamp = 0;
        globals->warmupCount = 0;
        const auto again = WarmUp(c.lamp);
        ASSERT_EQ(again.back(), 0) << int(c.lamp);
        EXPECT_LE(again.size(), 4u) << int(c.lamp) << ": a warm lamp is steady on its second sample";
        uint32_t later[3] = {};
        ASSERT_TRUE(scanner->Lamp().warmHistory.Latest(later));
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_GT(atEnd[ch], 0u);
            const double gain = static_cast<double>(later[ch]) / atEnd[ch];
            EXPECT_LT(gain, 1.035) << int(c.lamp) << " colour " << ch;
            EXPECT_GT(gain, 0.995) << int(c.lamp) << " colour " << ch;
        }
        scanner->Channel().CloseDevice();
    }
}

// The film lamp's first sample, cold, lies below its targets ("WarmParamT"),
// and a warm one's above them: a cold film lamp does not pass for warm on
// its brightness.
TEST_F(WarmUpProfile, ColdFilmLampReadsBelowItsTargets) {
    const int32_t targets[3] = {64, 87, 72};
    struct Case {
        const char* options;
        bool below;
    };
    int seed = 340;
    for (const Case c : {Case{"noise=0", true}, Case{"noise=0,warm=1", false}}) {
        globals = std::make_unique<LibraryGlobals>();
        shared = {};
        Start(std::string(xtr::profile::BuiltInProfileText()), seed++, c.options);
        (void)WarmUp(4, 2);  // the switch, then the first sample
        const auto& level = scanner->Lamp().warmPrevLevel;
        for (int ch = 0; ch < 3; ++ch) {
            if (c.below) {
                EXPECT_LT(level[ch], targets[ch] * 0.7) << c.options << " colour " << ch;
            } else {
                // (The level leaves out the eight brightest pixels of a colour.)
                EXPECT_GT(level[ch], targets[ch] * 0.9) << c.options << " colour " << ch;
                EXPECT_LT(level[ch], targets[ch] * 1.3) << c.options << " colour " << ch;
            }
        }
        scanner->Channel().CloseDevice();
    }
}

// Steadiness per second of device time, whatever the pace of the samples.
TEST(WarmupSteadiness, ChangePerSecondDecides) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> samples;  // tick, level (all colours)
        bool steady;
    };
    const Case cases[] = {
        {"no earlier sample", {{0, 15000}}, false},
        {"flat over a second", {{0, 15000}, {1000, 15000}}, true},
        {"0.1 % in a second", {{0, 15000}, {1000, 15015}}, true},
        {"0.5 % in a second", {{0, 15000}, {1000, 15075}}, false},
        // 0.1 % per pass, but the passes come 0.28 s apart: 0.36 % a second.
        {"fast passes", {{0, 15000}, {280, 15015}, {560, 15030}, {840, 15045}, {1120, 15060}}, false},
        // The longest span within the window counts: 1.5 % over five seconds.
        {"slow creep", {{0, 15000}, {1000, 15045}, {2000, 15090}, {3000, 15135}, {4000, 15180}, {5000, 15225}}, false},
        {"a dark colour", {{0, 0}, {1000, 0}}, false},
        {"same tick", {{1000, 15000}, {1000, 15000}}, false},
    };
    for (const Case& c : cases) {
        xtr::engine::WarmupHistory h;
        for (size_t i = 0; i + 1 < c.samples.size(); ++i) {
            const uint32_t b[3] = {c.samples[i].second, c.samples[i].second, c.samples[i].second};
            h.Add(c.samples[i].first, b);
        }
        const uint32_t last[3] = {c.samples.back().second, c.samples.back().second, c.samples.back().second};
        EXPECT_EQ(h.Steady(c.samples.back().first, last), c.steady) << c.what;
    }
}

TEST(WarmupSteadiness, BrightMeansTakeTheLitPart) {
    // Ten pixels: six lit at 60/56/58 (one at 61), four dark.
    std::vector<uint8_t> line;
    for (int p = 0; p < 10; ++p) {
        const bool lit = p >= 2 && p < 8;
        line.push_back(lit ? (p == 3 ? 61 : 60) : 3);
        line.push_back(lit ? 56 : 2);
        line.push_back(lit ? 58 : 1);
    }
    const int32_t target[3] = {60, 56, 58};
    uint32_t out[3] = {};
    xtr::engine::BrightMeans(line.data(), 0, 10, target, out);
    EXPECT_EQ(out[0], (5 * 60 + 61) * 256u / 6);
    EXPECT_EQ(out[1], 56u * 256);
    EXPECT_EQ(out[2], 58u * 256);
    const int32_t high[3] = {255, 255, 255};
    xtr::engine::BrightMeans(line.data(), 0, 10, high, out);
    EXPECT_EQ(out[0], 0u) << "no sample reaches half the target";
}

}  // namespace
