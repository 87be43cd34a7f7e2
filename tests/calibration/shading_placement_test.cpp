// Placement of shading tables in the block layout of shading memory, and the
// table forms a scan derives from a stored calibration.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "calibration/shading_placement.h"

namespace xtr::calibration {
namespace {

constexpr uint16_t kUnset = 0xBEEF;

// A table whose word i holds i + 1 (never the unset marker, never 0).
std::vector<uint16_t> Counting(uint32_t words) {
    std::vector<uint16_t> t(words);
    for (uint32_t i = 0; i < words; ++i) t[i] = static_cast<uint16_t>(i + 1);
    return t;
}

// The image word where used word `pos` (counted over the 252 used words of
// each block, from block 0) lies.
uint32_t ImageWord(uint32_t pos) { return pos / 252 * 256 + pos % 252; }

TEST(ShadingPlacement, PlacementOfAWindowStart) {
    // Pixel 100 with the table 12 pixels ahead: block 2, 24 words in.
    const BlockPlacement p = PlacementFor(100, 12);
    EXPECT_EQ(p.block, 2u);
    EXPECT_EQ(p.shift, 24);
    // Pixel 84 (first of block 2) with 18 ahead: 108 words before block 2.
    const BlockPlacement q = PlacementFor(84, 18);
    EXPECT_EQ(q.block, 2u);
    EXPECT_EQ(q.shift, -108);
}

TEST(ShadingPlacement, EveryWordLandsInItsPixelsSlot) {
    // Table pixel k of a window at read-out pixel `start` belongs to slot
    // start + k - lead: block slot / 42, word (slot % 42) * 6.
    struct Case {
        uint32_t start;
        int32_t lead;
    } cases[] = {{100, 12}, {84, 18}, {2016, 18}, {480, 12}, {18, 18}, {41, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " lead " << c.lead);
        const uint32_t pixels = 300;
        const std::vector<uint16_t> table = Counting(pixels * 6);
        std::vector<uint16_t> image(kShadingImageWords, kUnset);
        const BlockPlacement p = PlacementFor(c.start, c.lead);
        const uint32_t bytes = PlaceShadingBlocks(image.data(), kShadingImageWords, p.block, table.data(),
                                                  pixels * 6, p.shift);
        uint32_t lastWord = 0;
        for (uint32_t k = 0; k < pixels; ++k) {
            const uint32_t slot = c.start + k - static_cast<uint32_t>(c.lead);
            for (uint32_t w = 0; w < 6; ++w) {
                const uint32_t at = slot / 42 * 256 + slot % 42 * 6 + w;
                ASSERT_EQ(image[at], table[k * 6 + w]) << "pixel " << k << " word " << w;
                lastWord = at;
            }
        }
        EXPECT_EQ(bytes, (lastWord + 1) * 2);
        // The 8 bytes after each block's 252 used words stay untouched.
        for (uint32_t b = 0; b < 20; ++b) {
            for (uint32_t w = 252; w < 256; ++w) EXPECT_EQ(image[b * 256 + w], kUnset);
        }
    }
}

TEST(ShadingPlacement, NegativeShiftFillsTheEndOfThePreviousBlock) {
    const std::vector<uint16_t> table = Counting(30);
    std::vector<uint16_t> image(kShadingImageWords, kUnset);
    // 12 words before block 3: words 240..251 of block 2, then block 3 on.
    const uint32_t bytes = PlaceShadingBlocks(image.data(), kShadingImageWords, 3, table.data(), 30, -12);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(image[2 * 256 + 240 + i], table[i]);
    for (uint32_t i = 12; i < 30; ++i) EXPECT_EQ(image[3 * 256 + i - 12], table[i]);
    EXPECT_EQ(image[2 * 256 + 239], kUnset);
    EXPECT_EQ(image[2 * 256 + 252], kUnset);
    EXPECT_EQ(bytes, (3 * 256 + 18) * 2u);
}

TEST(ShadingPlacement, ClipsAtBothEndsOfTheImage) {
    // A negative shift at block 0 would write before the image: those
    // words are dropped, the rest lands from word 0.
    {
        std::vector<uint16_t> guarded(kShadingImageWords + 512, kUnset);
        uint16_t* image = guarded.data() + 256;
        const std::vector<uint16_t> table = Counting(100);
        const uint32_t bytes = PlaceShadingBlocks(image, kShadingImageWords, 0, table.data(), 100, -72);
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(guarded[i], kUnset) << "word " << i << " before the image";
        for (uint32_t i = 72; i < 100; ++i) EXPECT_EQ(image[i - 72], table[i]);
        EXPECT_EQ(bytes, 28u * 2);
    }
    // A table longer than the image ends at the image's last used word.
    {
        std::vector<uint16_t> guarded(kShadingImageWords + 512, kUnset);
        uint16_t* image = guarded.data();
        const uint32_t words = 1060 * 252;
        const std::vector<uint16_t> table(words, 7);
        const uint32_t bytes = PlaceShadingBlocks(image, kShadingImageWords, 0, table.data(), words, 0);
        EXPECT_EQ(bytes, (kShadingImageWords - 4) * 2);
        for (uint32_t i = kShadingImageWords; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], kUnset);
    }
    // Nothing to place.
    std::vector<uint16_t> image(kShadingImageWords, kUnset);
    const uint16_t one = 1;
    EXPECT_EQ(PlaceShadingBlocks(image.data(), kShadingImageWords, 0, &one, 0, 0), 0u);
    EXPECT_EQ(PlaceShadingBlocks(image.data(), kShadingImageWords, 2000, &one, 1, 0), 0u);
}

TEST(ShadingPlacement, ContiguousRunsAcrossManyBlocks) {
    const uint32_t words = 252 * 5 + 17;
    const std::vector<uint16_t> table = Counting(words);
    std::vector<uint16_t> image(kShadingImageWords, kUnset);
    (void)PlaceShadingBlocks(image.data(), kShadingImageWords, 1, table.data(), words, 100);
    for (uint32_t i = 0; i < words; ++i) ASSERT_EQ(image[256 + ImageWord(100 + i)], table[i]) << i;
}

// A table of `pixels` pixels whose every word of pixel p is value(p, word).
std::vector<uint16_t> Table(uint32_t pixels, uint16_t (*value)(uint32_t, uint32_t)) {
    std::vector<uint16_t> t(pixels * 6);
    for (uint32_t p = 0; p < pixels; ++p) {
        for (uint32_t w = 0; w < 6; ++w) t[p * 6 + w] = value(p, w);
    }
    return t;
}

TEST(ShadingPlacement, ReductionAveragesRunsAndLeavesTheLastTenWords) {
    struct Case {
        uint32_t factor;  // 2: 600 dpi from 1200; 24: 50 dpi
        uint32_t pixels;
    } cases[] = {{2, 40}, {4, 40}, {24, 240}, {12, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor);
        const std::vector<uint16_t> source =
            Table(c.pixels, [](uint32_t p, uint32_t w) { return static_cast<uint16_t>(1000 + 37 * p + 3 * w + (p % 3)); });
        std::vector<uint16_t> t = source;
        const uint32_t result = ReduceShadingTable(t.data(), t.data(), c.pixels * 6, c.factor);
        const uint32_t runs = c.pixels / c.factor;
        ASSERT_EQ(result, runs * 6);
        for (uint32_t i = 0; i + 10 < result; ++i) {
            const uint32_t run = i / 6, w = i % 6;
            uint32_t sum = 0;
            for (uint32_t k = 0; k < c.factor; ++k) sum += source[(run * c.factor + k) * 6 + w];
            ASSERT_EQ(t[i], sum / c.factor) << "word " << i;
        }
        // In place, the last 10 words of the result keep the source's words.
        for (uint32_t i = result - 10; i < result; ++i) EXPECT_EQ(t[i], source[i]) << "word " << i;
    }
    // Factor 1 changes nothing but the last-10 rule has nothing to differ.
    std::vector<uint16_t> t = Counting(60);
    EXPECT_EQ(ReduceShadingTable(t.data(), t.data(), 60, 1), 60u);
    EXPECT_EQ(t, Counting(60));
    EXPECT_EQ(ReduceShadingTable(t.data(), t.data(), 60, 0), 0u);
}

TEST(ShadingPlacement, ResampleCoversNonIntegerRatios) {
    // 3 source pixels to 2: pixel 0 averages source 0, pixel 1 source 1..2.
    const std::vector<uint16_t> source = Table(3, [](uint32_t p, uint32_t) { return static_cast<uint16_t>(100 * (p + 1)); });
    std::vector<uint16_t> out(12, kUnset);
    EXPECT_EQ(ResampleShadingTable(source.data(), 3, out.data(), 2, 3, 2), 12u);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[6], 250);
    // Never reads past the source.
    EXPECT_EQ(ResampleShadingTable(source.data(), 3, out.data(), 5, 3, 2), 12u);
}

TEST(ShadingPlacement, HalfAndQuarterFilmTables) {
    const std::vector<uint16_t> source =
        Table(10, [](uint32_t p, uint32_t w) { return static_cast<uint16_t>(10 * p + w + 1); });
    std::vector<uint16_t> half = source;
    ASSERT_EQ(HalfShadingTable(half.data(), half.data(), 10), 30u);
    for (uint32_t k = 0; k < 5; ++k) {
        for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(half[k * 6 + w], source[2 * k * 6 + w]);
    }
    std::vector<uint16_t> quarter = source;
    ASSERT_EQ(QuarterShadingTable(quarter.data(), quarter.data(), 10), 12u);
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t w = 0; w < 6; ++w) {
            // Pixels 0 and 2 of the group; 1 and 3 are not used.
            const uint32_t expected = (source[4 * k * 6 + w] + source[(4 * k + 2) * 6 + w]) / 2;
            EXPECT_EQ(quarter[k * 6 + w], expected);
        }
    }
}

TEST(ShadingPlacement, IdentityImage) {
    std::vector<uint16_t> image(512, kUnset);
    FillShadingImage(image.data(), 512, 0x2000);
    for (uint32_t i = 0; i < 512; i += 2) {
        ASSERT_EQ(image[i], 0);
        ASSERT_EQ(image[i + 1], 0x2000);
    }
}

}  // namespace
}  // namespace xtr::calibration
