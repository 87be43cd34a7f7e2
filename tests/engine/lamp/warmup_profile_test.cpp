// The warm-up's profile switches on the virtual scanner: the counted
// warm-up ("SwitchATEWarmupCount"), warm-up switched off ("WarmUpSwitch" 0),
// and a lamp that never reaches its targets ("WarmParamR" out of reach).
// Each case runs its own Scanner with its own profile text, globals and
// shared block, as the SetLamp export would.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/library_globals.h"
#include "engine/scanner.h"
#include "platform/clock.h"
#include "platform/shared_block.h"
#include "profile/scan_profile.h"

namespace {

using xtr::engine::LibraryGlobals;
using xtr::engine::Scanner;

// The built-in profile with one [Init] line replaced.
std::string ProfileWith(const std::string& from, const std::string& to) {
    std::string text(xtr::profile::BuiltInProfileText());
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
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
            codes.push_back(scanner->RunSetLamp(lamp, globals, shared));
            if ((codes.back() >> 8) != 0xA4) break;
        }
        return codes;
    }

    bool AtHome() {
        bool home = false;
        EXPECT_EQ(scanner->IsAtHome(home), 1);
        return home;
    }

    std::unique_ptr<Scanner> scanner;
    LibraryGlobals globals;
    xtr::platform::SharedState shared{};
};

TEST_F(WarmUpProfile, CountedWarmUpEndsAfterItsPasses) {
    struct Case {
        const char* count;
        uint8_t lamp;
        std::vector<uint16_t> codes;
    };
    const Case cases[] = {
        {"SwitchATEWarmupCount=3", 1, {0xA400, 0xA401, 0}},
        {"SwitchATEWarmupCount=1", 1, {0xA400, 0}},
        {"SwitchATEWarmupCount=5", 4, {0xA400, 0xA401, 0xA402, 0xA403, 0}},
    };
    int seed = 300;
    for (const Case& c : cases) {
        Start(ProfileWith("SwitchATEWarmupCount=0", c.count), seed++, "noise=0,warm=1");
        EXPECT_EQ(WarmUp(c.lamp), c.codes) << c.count;
        EXPECT_EQ(shared.lastLamp, c.lamp) << c.count;
        EXPECT_EQ(globals.warmupCount, 0) << c.count;
        // Back at home: the reflective lamp moves back from the white
        // reference, the film lamp goes home.
        EXPECT_TRUE(AtHome()) << c.count;
        scanner->Channel().CloseDevice();
        globals = LibraryGlobals{};
        shared = {};
    }
}

TEST_F(WarmUpProfile, WarmUpSwitchedOffSwitchesNoLamp) {
    Start(ProfileWith("WarmUpSwitch=1", "WarmUpSwitch=0"), 310);
    int32_t litBefore = -1;
    ASSERT_EQ(scanner->GetLampState(litBefore), 0);
    EXPECT_EQ(scanner->RunSetLamp(4, globals, shared), 0);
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
    // "dim" (above 70 %): the normal limit of 29 passes or 29 seconds ends it.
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
    globals = LibraryGlobals{};
    shared = {};
    Start(ProfileWith("WarmParamR=60,56,58", targets), 322, "noise=0,warm=1");
    const auto codes = WarmUp(1);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0);
    const size_t passes = codes.size() - 1;
    const uint32_t elapsed = xtr::platform::TickCount() - scanner->Lamp().warmStartTick;
    EXPECT_TRUE(passes == 29 || (elapsed >= 29000 && elapsed < 33000)) << passes << " passes, " << elapsed << " ms";
    EXPECT_LE(passes, 29u) << targets;
}

}  // namespace
