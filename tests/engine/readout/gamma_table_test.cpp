#include "engine/readout/gamma_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace xtr::engine {
namespace {

// The high bytes of a curve given as a function of the input.
std::vector<uint8_t> Levels(const std::function<uint32_t(uint32_t)>& curve) {
    std::vector<uint8_t> levels(65536);
    for (uint32_t i = 0; i < 65536; ++i) levels[i] = static_cast<uint8_t>(curve(i) >> 8);
    return levels;
}

TEST(AsicGammaTable, IdentityGivesTheStartOfEachLevelAndNoFlags) {
    AsicGammaTable t;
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

}  // namespace
}  // namespace xtr::engine
