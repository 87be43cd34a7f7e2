/*
 * Checks the line conversions on small buffers: infrared reduction, 16-bit gamma, neighbour
 * averaging and the 100-to-75 reduction. Most expectations are worked by hand, while the 100-to-75
 * reduction is also run on pseudo-random blocks and compared with a plain reference formula. Words
 * turns 16-bit values into the byte order the conversions work on, for inputs and expected results
 * alike. The tests share no state, so they can run in any order.
 */
#include "engine/readout/line_processing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace xtr::engine {
namespace {

// Stores the low byte first whatever the host's byte order, so 0x1234 becomes 0x34, 0x12.
std::vector<uint8_t> Words(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b;
    for (uint16_t w : v) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

TEST(ReduceInfrared, TakesTheTruncatedMeanOfTheThreeChannels) {
    // The sums are 34, 764 and 2; divided by 3 and truncated they give 11, 254 and 0. The sum 764
    // needs more than 8 bits.
    const uint8_t rgb[] = {10, 11, 13, 255, 255, 254, 0, 0, 2};
    uint8_t out[3] = {};
    ReduceInfrared(rgb, out, 3);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 254);
    EXPECT_EQ(out[2], 0);
}

TEST(ApplyGamma16, MapsEachSampleThroughItsOwnChannelsTable) {
    // The three tables differ, so the same input 0x1234 in each channel gives three different
    // results and a mixed-up table shows.
    std::vector<uint16_t> t0(65536), t1(65536), t2(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        t0[i] = static_cast<uint16_t>(65535 - i);
        t1[i] = static_cast<uint16_t>(i / 2);
        t2[i] = static_cast<uint16_t>(i | 1);
    }
    const uint16_t* tables[3] = {t0.data(), t1.data(), t2.data()};
    // Two pixels and one sample of a third.
    auto data = Words({0x1234, 0x1234, 0x1234, 0, 65535, 0x8000, 0x0100});
    // The count is in samples, not pixels. The seventh sample starts a third pixel and so goes
    // through the first table again.
    ApplyGamma16(data.data(), 7, tables);
    EXPECT_EQ(data, Words({65535 - 0x1234, 0x1234 / 2, 0x1235, 65535, 32767, 0x8001, 65535 - 0x0100}));
}

struct AverageCase {
    const char* name;
    int32_t bits;
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
};

// Averages are truncated and the last pixel, having no right neighbour, keeps its value. The line
// is changed in place, yet each average uses the neighbour's original value: grey 0, 10, 21, 255
// gives 5, 15, 138, 255. The pair 65535 and 65534 gives 65534, which needs a sum wider than 16
// bits.
TEST(AverageNeighbours, AveragesEachSampleWithTheSameChannelToItsRight) {
    const AverageCase cases[] = {
        {"24-bit colour", 24, {0, 0, 0, 10, 20, 30, 20, 40, 60}, {5, 10, 15, 15, 30, 45, 20, 40, 60}},
        {"48-bit colour", 48, {0, 0, 0, 1000, 2000, 65535, 2000, 4000, 65535},
         {500, 1000, 32767, 1500, 3000, 65535, 2000, 4000, 65535}},
        {"8-bit grey: one sample per pixel", 8, {0, 10, 21, 255}, {5, 15, 138, 255}},
        {"16-bit grey", 16, {65535, 65534, 1}, {65534, 32767, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelLayout layout = PixelLayout::ForBits(c.bits);
        const int32_t pixels = static_cast<int32_t>(c.in.size()) / layout.channels;
        if (layout.sampleBytes == 2) {
            auto line = Words(c.in);
            AverageNeighbours(line.data(), pixels, layout);
            EXPECT_EQ(line, Words(c.out));
        } else {
            std::vector<uint8_t> line(c.in.begin(), c.in.end());
            AverageNeighbours(line.data(), pixels, layout);
            EXPECT_EQ(line, std::vector<uint8_t>(c.out.begin(), c.out.end()));
        }
    }
}

TEST(AverageNeighbours, LeavesLineArtAsItIs) {
    std::vector<uint8_t> line = {0xF0, 0x0F, 0xAA};
    AverageNeighbours(line.data(), 24, PixelLayout::ForBits(1));
    EXPECT_EQ(line, (std::vector<uint8_t>{0xF0, 0x0F, 0xAA}));
}

// The conversion's nine formulas, written out as they stand, for one block
// of one channel.
uint32_t Reference(const uint32_t P[4][4], int R, int C) {
    static const uint32_t w[3][4] = {{3, 1, 0, 0}, {0, 2, 2, 0}, {0, 0, 1, 3}};
    uint32_t sum = 0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) sum += w[R][r] * w[C][c] * P[r][c];
    }
    return sum / 16;
}

class Convert75 : public ::testing::TestWithParam<int32_t> {};

TEST_P(Convert75, EveryOutputSampleFollowsItsBlockFormula) {
    const int32_t bits = GetParam();
    const PixelLayout layout = PixelLayout::ForBits(bits);
    const int32_t groups = 5;
    const int32_t inPixels = 4 * groups, outPixels = 3 * groups;
    // The three extra bytes hold random data too, so stepping by the pixel width instead of the
    // stride gives wrong samples. They also make the stride odd, which puts every second line of
    // 16-bit samples at an odd offset.
    const int32_t inStride = inPixels * layout.channels * layout.sampleBytes + 3;  // padded lines
    const int32_t outStride = outPixels * layout.channels * layout.sampleBytes;
    const uint32_t maxValue = layout.sampleBytes == 2 ? 65535 : 255;
    // Seeding with the bit depth makes each format's data repeatable.
    std::mt19937 random(bits);
    std::vector<uint8_t> in(static_cast<size_t>(4 * inStride));
    for (auto& b : in) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(static_cast<size_t>(3 * outStride), 0xEE);
    Convert100To75(in.data(), inStride, inPixels, out.data(), outStride, outPixels, bits);
    auto sample = [&](const std::vector<uint8_t>& buf, int32_t stride, int32_t line, int32_t pixel, int32_t k) {
        const size_t at = static_cast<size_t>(line * stride + (pixel * layout.channels + k) * layout.sampleBytes);
        uint32_t v = buf[at];
        if (layout.sampleBytes == 2) v |= uint32_t{buf[at + 1]} << 8;
        return v;
    };
    // Mismatches are counted and checked once, so a broken formula gives one failure rather than
    // one per sample.
    int32_t wrong = 0;
    for (int32_t j = 0; j < groups; ++j) {
        for (int32_t k = 0; k < layout.channels; ++k) {
            uint32_t P[4][4];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) P[r][c] = sample(in, inStride, r, 4 * j + c, k);
            }
            for (int R = 0; R < 3; ++R) {
                for (int C = 0; C < 3; ++C) {
                    const uint32_t got = sample(out, outStride, R, 3 * j + C, k);
                    if (got != Reference(P, R, C) || got > maxValue) ++wrong;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// One and three channels, each with one-byte and two-byte samples; packed 1-bit pixels have their
// own test below.
INSTANTIATE_TEST_SUITE_P(PixelFormats, Convert75, ::testing::Values(8, 16, 24, 48));

TEST(Convert100To75, WorkedBlocks) {
    // All 255 stays 255; a block with P(0,0) = 16 and the rest 0 gives
    // O(0,0) = 9 and zeros elsewhere.
    std::vector<uint8_t> in(4 * 12, 255), out(3 * 9, 0);
    Convert100To75(in.data(), 12, 4, out.data(), 9, 3, 24);
    EXPECT_EQ(out, std::vector<uint8_t>(27, 255));
    std::fill(in.begin(), in.end(), 0);
    in[0] = 16;
    Convert100To75(in.data(), 12, 4, out.data(), 9, 3, 24);
    std::vector<uint8_t> want(27, 0);
    // Only the first channel of the first pixel was set, so 16 * 9 / 16 = 9 appears in that
    // channel alone.
    want[0] = 9;
    EXPECT_EQ(out, want);
    // 16-bit samples at full scale do not overflow.
    auto in16 = Words(std::vector<uint16_t>(4 * 12, 65535));
    std::vector<uint8_t> out16(3 * 18, 0);
    Convert100To75(in16.data(), 24, 4, out16.data(), 18, 3, 48);
    EXPECT_EQ(out16, Words(std::vector<uint16_t>(27, 65535)));
}

TEST(Convert100To75, LineArtKeepsSolidAreasAndTheHalfLevel) {
    // 8 input pixels (two groups) per line, most significant bit first.
    const uint8_t in[4] = {0xF0, 0xF0, 0xF0, 0xF0};  // left group black, right white
    uint8_t out[3] = {0x00, 0x00, 0x00};
    Convert100To75(in, 1, 8, out, 1, 6, 1);
    // 0xE0 is 111 000 00 in bits: three set pixels, three clear ones, and two unused low bits that
    // are expected to be clear.
    for (uint8_t b : out) EXPECT_EQ(b, 0xE0);  // pixels 0-2 set, 3-5 clear
}

TEST(Convert100To75, ALineShorterThanItsGroupsIsNotReadPast) {
    // 6 input pixels make one whole group; the tail is left alone.
    std::vector<uint8_t> in(4 * 6, 100), out(3 * 6, 0xEE);
    // Six input pixels hold 6 / 4 = 1 whole group, which yields three output pixels although six
    // are asked for. Output pixel 3 therefore keeps its 0xEE fill.
    Convert100To75(in.data(), 6, 6, out.data(), 6, 6, 8);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[2], 100);
    EXPECT_EQ(out[3], 0xEE);
}

}  // namespace
}  // namespace xtr::engine
