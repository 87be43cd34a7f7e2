/*
 * Checks the conversion of a 65536-input curve into a 256-entry table that gives, for each output
 * level, the input where the curve reaches it. Small hand-made curves pin exact entries, direction
 * and flags first. The last test then runs many curves, shaped, seeded random and noisy, through
 * both library builders and compares each result with ReferenceTable, a plain conversion kept here
 * as the yardstick. A curve that changes direction must be refused by both sides, and then only
 * the return value is compared.
 */
#include "engine/readout/gamma_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace xtr::engine {
namespace {

// The high bytes of a curve given as a function of the input.
std::vector<uint8_t> Levels(const std::function<uint32_t(uint32_t)>& curve) {
    std::vector<uint8_t> levels(65536);
    // The shift drops the low byte, so a curve value must stay within 65535; a larger one would
    // wrap in the cast and could add a turn to the curve.
    for (uint32_t i = 0; i < 65536; ++i) levels[i] = static_cast<uint8_t>(curve(i) >> 8);
    return levels;
}

// The conversion in its straightforward form, one input at a time: the
// direction from every neighbouring pair, then the thresholds visiting every
// input in the curve's direction. The library's run-by-run form must give
// the same answer and the same table, byte for byte.
bool ReferenceTable(const uint8_t* levels, AsicGammaTable& table) {
    // Direction stays 0 until the first change of level, so a flat start fits either direction.
    // lastStep is overwritten for every pair and ends as the step from input 65534 to 65535.
    int32_t direction = 0;
    int32_t lastStep = 0;
    for (uint32_t i = 1; i < 65536; ++i) {
        const int32_t d = (levels[i] > levels[i - 1]) - (levels[i] < levels[i - 1]);
        if (d != 0) {
            if (direction != 0 && d != direction) return false;
            direction = d;
        }
        lastStep = d;
    }
    // Reached only once the curve is known to be monotonic, so a refused curve leaves the caller's
    // table as it was.
    table = AsicGammaTable{};
    table.direction = direction;
    table.lastStepFlat = (lastStep == 0);
    uint16_t* T = table.entries;
    const uint32_t first = levels[0];
    const uint32_t last = levels[65535];
    // A flat curve has direction 0 and takes the falling branch. Flat 128 sets both flags, puts
    // 128 in entries 0 and 255, 0xFFFF in 1 to 127 and 0 in 129 to 254; the walk below then sets
    // entry 128 to 65535.
    if (direction == 1) {
        // With the flag set, entry 0 holds a level instead of an input position. The walk cannot
        // overwrite it, because a curve that needs the flag never visits level 0; entry 255 works
        // the same way with the top flag.
        if (first != 0) {
            table.bottomFlag = true;
            T[0] = static_cast<uint16_t>(first);
            for (uint32_t v = 1; v < first; ++v) T[v] = 0;
        }
        if (last != 255) {
            table.topFlag = true;
            T[255] = static_cast<uint16_t>(last);
            for (uint32_t v = last + 1; v < 255; ++v) T[v] = 0xFFFF;
        }
    } else {
        if (last != 0) {
            table.bottomFlag = true;
            T[0] = static_cast<uint16_t>(last);
            for (uint32_t v = 1; v < last; ++v) T[v] = 0xFFFF;
        }
        if (first != 255) {
            table.topFlag = true;
            T[255] = static_cast<uint16_t>(first);
            for (uint32_t v = first + 1; v < 255; ++v) T[v] = 0;
        }
    }
    const bool rising = (direction == 1);
    // Falling curves are walked from the last input back, so levels climb in both cases and one
    // loop serves both. Each entry gets the first position met: the lowest input of a rising
    // level, the highest of a falling one.
    uint32_t p = rising ? 0 : 65535;
    uint32_t prev = levels[p];
    uint32_t prevPos = p;
    T[prev] = static_cast<uint16_t>(p);
    for (uint32_t step = 1; step < 65536; ++step) {
        p = rising ? step : 65535 - step;
        const uint32_t level = levels[p];
        if (level == prev) continue;
        T[level] = static_cast<uint16_t>(p);
        // prevPos is where the previous level was first met, not where its run ended, so this must
        // run before prev and prevPos move on.
        for (uint32_t v = prev + 1; v < level; ++v) T[v] = static_cast<uint16_t>(prevPos);
        prev = level;
        prevPos = p;
    }
    return true;
}

// A monotonic curve through `steps` random levels at random inputs.
std::vector<uint8_t> RandomMonotonic(uint32_t seed, uint32_t steps, bool rising) {
    // The standard fixes the output of mt19937 for a given seed, so a failing seed gives the same
    // curve on every platform.
    std::mt19937 random(seed);
    std::vector<uint32_t> at(steps);
    std::vector<uint8_t> level(steps);
    for (auto& a : at) a = random() % 65536;
    for (auto& l : level) l = static_cast<uint8_t>(random());
    std::sort(at.begin(), at.end());
    std::sort(level.begin(), level.end());
    if (!rising) std::reverse(level.begin(), level.end());
    // Inputs before the first random position keep the extreme level, which no later level can
    // contradict.
    std::vector<uint8_t> levels(65536, rising ? 0 : 255);
    // Each fill runs to the end and the next one overwrites its tail. When two positions are
    // equal, the later level wins and the order still holds.
    for (uint32_t k = 0; k < steps; ++k) std::fill(levels.begin() + at[k], levels.end(), level[k]);
    return levels;
}

TEST(AsicGammaTable, IdentityGivesTheStartOfEachLevelAndNoFlags) {
    AsicGammaTable t;
    // The temporary vector lives until the end of this statement, long enough for the call but not
    // for a pointer kept afterwards.
    ASSERT_TRUE(BuildAsicGammaTable(Levels([](uint32_t i) { return i; }).data(), t));
    for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(t.entries[v], 256 * v) << v;
    EXPECT_FALSE(t.topFlag);
    EXPECT_FALSE(t.bottomFlag);
    EXPECT_TRUE(t.lastStepFlat);  // the last two levels are both 255
    EXPECT_EQ(t.direction, 1);
}

TEST(AsicGammaTable, InvertedIdentityGivesTheHighestInputOfEachLevel) {
    AsicGammaTable t;
    ASSERT_TRUE(BuildAsicGammaTable(Levels([](uint32_t i) { return 65535 - i; }).data(), t));
    // Level v covers inputs 65280 - 256v to 65535 - 256v, and the upper end is expected: level 255
    // gives 255, level 0 gives 65535.
    for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(t.entries[v], 65535 - 256 * v) << v;
    EXPECT_FALSE(t.topFlag);
    EXPECT_FALSE(t.bottomFlag);
    EXPECT_EQ(t.direction, -1);
}

TEST(AsicGammaTable, ACurveStartingAboveZeroSetsTheBottomFlag) {
    // Level 16 at input 0, rising to 255.
    AsicGammaTable t;
    ASSERT_TRUE(BuildAsicGammaTable(
        Levels([](uint32_t i) { return 16 * 256 + i * (65535 - 16 * 256) / 65535; }).data(), t));
    EXPECT_TRUE(t.bottomFlag);
    EXPECT_FALSE(t.topFlag);
    EXPECT_EQ(t.entries[0], 16);
    for (uint32_t v = 1; v < 16; ++v) EXPECT_EQ(t.entries[v], 0) << v;
    // This 0 is a position, since level 16 begins at input 0, while the 16 in entry 0 is a level.
    EXPECT_EQ(t.entries[16], 0);
    EXPECT_GT(t.entries[17], 0);
}

TEST(AsicGammaTable, ACurveEndingBelowFullLevelSetsTheTopFlag) {
    AsicGammaTable t;
    ASSERT_TRUE(BuildAsicGammaTable(Levels([](uint32_t i) { return i * 200 / 65535 * 256; }).data(), t));
    EXPECT_TRUE(t.topFlag);
    EXPECT_FALSE(t.bottomFlag);
    EXPECT_EQ(t.entries[255], 200);
    for (uint32_t v = 201; v < 255; ++v) EXPECT_EQ(t.entries[v], 0xFFFF) << v;
    EXPECT_EQ(t.entries[200], 65535);  // level 200 is reached only at the end
}

TEST(AsicGammaTable, LevelsTheCurveSkipsTakeThePositionOfTheLevelBefore) {
    // Level 0 up to input 999, then level 10.
    AsicGammaTable t;
    ASSERT_TRUE(BuildAsicGammaTable(
        Levels([](uint32_t i) { return i < 1000 ? 0 : (i < 2000 ? 10 * 256 : 255 * 256); }).data(), t));
    EXPECT_EQ(t.entries[0], 0);
    for (uint32_t v = 1; v < 10; ++v) EXPECT_EQ(t.entries[v], 0) << v;
    EXPECT_EQ(t.entries[10], 1000);
    for (uint32_t v = 11; v < 255; ++v) EXPECT_EQ(t.entries[v], 1000) << v;
    EXPECT_EQ(t.entries[255], 2000);
}

TEST(AsicGammaTable, ACurveThatRisesAndFallsIsRejected) {
    AsicGammaTable t;
    // The turn lies inside level 255, so the levels show it only when they drop to 254 some inputs
    // later.
    EXPECT_FALSE(BuildAsicGammaTable(
        Levels([](uint32_t i) { return i < 32768 ? 2 * i : 2 * (65535 - i); }).data(), t));
}

TEST(AsicGammaTable, ALastStepUpwardsClearsTheFlatFlag) {
    // Level 254 at input 65534, 255 at 65535.
    AsicGammaTable t;
    ASSERT_TRUE(BuildAsicGammaTable(
        Levels([](uint32_t i) { return i == 65535 ? 65535 : i * 255 / 65535 * 256; }).data(), t));
    EXPECT_FALSE(t.lastStepFlat);
}

TEST(AsicGammaTable, MatchesTheInputByInputConversionOnEveryCurve) {
    struct Case {
        std::string name;
        std::vector<uint8_t> levels;
    };
    std::vector<Case> cases = {
        {"identity", Levels([](uint32_t i) { return i; })},
        {"inverted", Levels([](uint32_t i) { return 65535 - i; })},
        {"flat 0", Levels([](uint32_t) { return 0; })},
        {"flat 128", Levels([](uint32_t) { return 128 * 256; })},
        {"flat 255", Levels([](uint32_t) { return 65535; })},
        {"gamma 2.2", Levels([](uint32_t i) { return static_cast<uint32_t>(65535.0 * std::pow(i / 65535.0, 1 / 2.2)); })},
        {"gamma 0.45", Levels([](uint32_t i) { return static_cast<uint32_t>(65535.0 * std::pow(i / 65535.0, 2.2)); })},
        {"half range", Levels([](uint32_t i) { return 64 * 256 + i / 2; })},
        {"falling from 200 to 7", Levels([](uint32_t i) { return (200 - i * 193 / 65535) * 256; })},
        {"last input a level of its own", Levels([](uint32_t i) { return i == 65535 ? 65535 : 0; })},
        {"first input a level of its own", Levels([](uint32_t i) { return i == 0 ? 65535 : 0; })},
        {"falling last step", Levels([](uint32_t i) { return i == 65535 ? 0 : 9 * 256; })},
        {"runs not on eight-input bounds", Levels([](uint32_t i) { return (i / 257) << 8; })},
        {"rises then falls", Levels([](uint32_t i) { return i < 32768 ? 2 * i : 2 * (65535 - i); })},
        {"falls then rises", Levels([](uint32_t i) { return i < 40000 ? 65535 - i : i; })},
        {"turns at the last input", Levels([](uint32_t i) { return i == 65535 ? 0 : i; })},
        {"turns at the second input", Levels([](uint32_t i) { return i == 1 ? 65535 : i / 2; })},
        {"sawtooth", Levels([](uint32_t i) { return (i * 7) & 0xFFFF; })},
    };
    // Odd seeds rise and even seeds fall. One step gives a single jump; 2000 steps exceed the 256
    // levels, so levels must repeat.
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        for (uint32_t steps : {1u, 3u, 40u, 300u, 2000u}) {
            const bool rising = seed % 2 == 1;
            cases.push_back({"random " + std::to_string(steps) + (rising ? " rising " : " falling ") +
                                 std::to_string(seed),
                             RandomMonotonic(seed, steps, rising)});
        }
    }
    // Random bytes and a random pattern repeated, as a fuzzer would hand in.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> noise(65536), pattern(65536);
        for (auto& b : noise) b = static_cast<uint8_t>(random());
        // A period of 1 makes the pattern flat, which is a valid curve; longer periods jump back
        // at each repeat.
        const uint32_t period = 1 + random() % 16;
        for (uint32_t i = 0; i < 65536; ++i) pattern[i] = static_cast<uint8_t>((i % period) * 37 + seed);
        cases.push_back({"noise " + std::to_string(seed), noise});
        cases.push_back({"pattern " + std::to_string(seed), pattern});
    }
    for (const Case& c : cases) {
        AsicGammaTable expected;
        const bool expectedOk = ReferenceTable(c.levels.data(), expected);
        // The same levels as a 16-bit curve, with low bytes that must not
        // matter.
        std::vector<uint16_t> curve(65536);
        // The low bytes go 0, 131, 6 for inputs 0 to 2, so the 16-bit values rise and fall within
        // one level. Comparing whole values instead of high bytes would refuse valid curves.
        for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(c.levels[i] << 8 | ((i * 131) & 0xFF));
        for (const bool fromCurve : {false, true}) {
            const std::string name = c.name + (fromCurve ? " (16-bit curve)" : " (levels)");
            AsicGammaTable got;
            // Some curves need a 0 here, such as "half range", which starts at level 64, so a
            // builder that leaves zero entries unwritten fails.
            got.entries[7] = 0x1234;  // left over from an earlier table
            const bool ok = fromCurve ? BuildAsicGammaTableFromCurve(curve.data(), got)
                                      : BuildAsicGammaTable(c.levels.data(), got);
            ASSERT_EQ(ok, expectedOk) << name;
            if (!expectedOk) continue;
            // The flags are compared one by one because a memcmp of the whole struct could also
            // read padding bytes.
            EXPECT_EQ(std::memcmp(got.entries, expected.entries, sizeof got.entries), 0) << name;
            EXPECT_EQ(got.lastStepFlat, expected.lastStepFlat) << name;
            EXPECT_EQ(got.topFlag, expected.topFlag) << name;
            EXPECT_EQ(got.bottomFlag, expected.bottomFlag) << name;
            EXPECT_EQ(got.direction, expected.direction) << name;
        }
    }
}

}  // namespace
}  // namespace xtr::engine
