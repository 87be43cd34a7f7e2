#include "engine/readout/line_delay_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace xtr::engine {
namespace {

ScanGeometry Geometry(int32_t bits, int32_t pixels, int32_t xStart, const std::vector<int32_t>& offsets,
                      int32_t lines) {
    ScanGeometry g;
    g.bitsPerPixel = bits;
    g.pixelsPerLine = pixels;
    g.bytesPerLine = pixels * bits / 8;
    g.xStart = xStart;
    g.lineOffsets = offsets.data();
    g.lineOffsetCount = static_cast<int32_t>(offsets.size());
    g.lineCount = lines;
    return g;
}

struct DelayCase {
    const char* name;
    int32_t bits;
    int32_t xStart;
    std::vector<int32_t> offsets;
    std::vector<int32_t> expected;  // per stream, smallest subtracted
};

TEST(LineDelayBuffer, AssignsEachStreamTheDelayOfItsPhaseAndChannel) {
    const std::vector<int32_t> colour4800 = {192, 200, 96, 104, 0, 8};
    const DelayCase cases[] = {
        {"colour, even xStart", 24, 10, colour4800, {192, 96, 0, 200, 104, 8}},
        {"colour, odd xStart: the phases swap", 24, 11, colour4800, {200, 104, 8, 192, 96, 0}},
        {"48-bit colour: the same pattern", 48, 0, colour4800, {192, 96, 0, 200, 104, 8}},
        {"grey 4800: two phases", 8, 0, {96, 104}, {0, 8}},
        {"colour 2400: one phase", 24, 3, {96, 48, 0}, {96, 48, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineDelayBuffer buffer(Geometry(c.bits, 40, c.xStart, c.offsets, 400));
        ASSERT_TRUE(buffer.Valid());
        ASSERT_EQ(buffer.StreamCount(), static_cast<int32_t>(c.expected.size()));
        for (int32_t s = 0; s < buffer.StreamCount(); ++s) {
            EXPECT_EQ(buffer.Stream(s).delay, c.expected[static_cast<size_t>(s)]) << "stream " << s;
        }
    }
}

TEST(LineDelayBuffer, RefusesGeometriesItsRingCannotHold) {
    const std::vector<int32_t> colour = {192, 200, 96, 104, 0, 8};
    // A delay as long as the ring, a width that is not whole phases, and
    // two offsets in a colour mode (no whole phase).
    EXPECT_FALSE(LineDelayBuffer(Geometry(24, 40, 0, colour, 200)).Valid());
    EXPECT_FALSE(LineDelayBuffer(Geometry(24, 41, 0, colour, 400)).Valid());
    EXPECT_FALSE(LineDelayBuffer(Geometry(24, 40, 0, {96, 104}, 400)).Valid());
    LineDelayBuffer refused(Geometry(24, 40, 0, colour, 200));
    std::vector<uint8_t> out(8, 0xEE);
    refused.Take(out.data(), 8, 0);  // hands out zeros, reads nothing
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
}

// A virtual sensor: at delivered line t, a sample of the row with delay d
// shows document line t + d (rows further along the scan look ahead). The
// re-aligned output line i must then be document line delaySpread + i.
struct RealignCase {
    const char* name;
    int32_t bits;
    int32_t xStart;
    std::vector<int32_t> offsets;
    int32_t firstRequest;   // lines of the first request
    int32_t laterRequest;   // lines per later request (the ring holds
                            // delaySpread + the larger of the two)
    int32_t takeBytesLess;  // R = W - this: the output keeps the first R bytes
};

uint16_t DocumentSample(int32_t line, int32_t pixel, int32_t channel) {
    return static_cast<uint16_t>(line * 131 + pixel * 7 + channel * 50 + 3);
}

TEST(LineDelayBuffer, HandsOutEveryDocumentLineWholeAcrossManyRingTurns) {
    const std::vector<int32_t> colour4800 = {192, 200, 96, 104, 0, 8};
    const RealignCase cases[] = {
        {"24-bit colour 4800, even xStart", 24, 0, colour4800, 3, 3, 0},
        {"24-bit colour 4800, odd xStart", 24, 1, colour4800, 2, 2, 0},
        {"48-bit colour 4800", 48, 1, colour4800, 1, 1, 0},
        {"grey 4800", 8, 1, {96, 104}, 4, 4, 0},
        {"16-bit grey 4800", 16, 0, {96, 104}, 1, 1, 0},
        {"colour 2400, wider working line", 24, 0, {96, 48, 0}, 2, 2, 6},
        {"uneven requests: the later ones smaller", 24, 0, colour4800, 5, 3, 0},
        {"uneven requests: the later ones larger", 24, 1, colour4800, 1, 4, 0},
        {"48-bit colour 4800, the scan's pieces", 48, 0, colour4800, kRealignPieceLines,
         kRealignPieceLines, 0},
    };
    constexpr int32_t kPixels = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t channels = c.bits >= 24 ? 3 : 1;
        const int32_t phases = static_cast<int32_t>(c.offsets.size()) / channels;
        const int32_t sampleBytes = (c.bits == 16 || c.bits == 48) ? 2 : 1;
        const int32_t smallest = *std::min_element(c.offsets.begin(), c.offsets.end());
        const int32_t spread = *std::max_element(c.offsets.begin(), c.offsets.end()) - smallest;
        const int32_t W = kPixels * channels * sampleBytes;
        const int32_t R = W - c.takeBytesLess;
        // Which document line the sensor shows for a sample: the pixel's
        // physical phase follows from its position on the sensor.
        auto delayOf = [&](int32_t pixel, int32_t channel) {
            const int32_t phase = (pixel + c.xStart) % phases;
            return c.offsets[static_cast<size_t>(channel * phases + phase)] - smallest;
        };
        auto delivered = [&](int32_t t) {
            std::vector<uint8_t> line(static_cast<size_t>(W));
            for (int32_t p = 0; p < kPixels; ++p) {
                for (int32_t k = 0; k < channels; ++k) {
                    const uint16_t v = DocumentSample(t + delayOf(p, k), p, k);
                    const size_t at = static_cast<size_t>((p * channels + k) * sampleBytes);
                    line[at] = static_cast<uint8_t>(v);
                    if (sampleBytes == 2) line[at + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
            return line;
        };
        // The smallest ring that holds the pieces: the priming lines wrap
        // over each other, and every later piece fills it to the last line.
        ScanGeometry g = Geometry(c.bits, kPixels, c.xStart, c.offsets,
                                  spread + std::max(c.firstRequest, c.laterRequest));
        LineDelayBuffer buffer(g);
        ASSERT_TRUE(buffer.Valid());
        int32_t t = 0;
        for (; t < spread; ++t) buffer.Put(delivered(t).data(), W);
        buffer.Take(nullptr, 0, spread * W);
        int32_t outLine = 0;
        int32_t wrong = 0;
        for (int32_t request = 0; request < 40; ++request) {
            const int32_t k = request == 0 ? c.firstRequest : c.laterRequest;
            std::vector<uint8_t> block;
            for (int32_t i = 0; i < k; ++i, ++t) {
                const auto line = delivered(t);
                block.insert(block.end(), line.begin(), line.end());
            }
            buffer.Put(block.data(), k * W);
            std::vector<uint8_t> out(static_cast<size_t>(R));
            for (int32_t i = 0; i < k; ++i, ++outLine) {
                buffer.Take(out.data(), R, W - R);
                for (int32_t p = 0; p < kPixels; ++p) {
                    for (int32_t ch = 0; ch < channels; ++ch) {
                        const size_t at = static_cast<size_t>((p * channels + ch) * sampleBytes);
                        if (at + static_cast<size_t>(sampleBytes) > out.size()) continue;
                        uint16_t v = out[at];
                        if (sampleBytes == 2) v = static_cast<uint16_t>(v | (out[at + 1] << 8));
                        uint16_t want = DocumentSample(spread + outLine, p, ch);
                        if (sampleBytes == 1) want &= 0xFF;
                        if (v != want) ++wrong;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // Every delivered line has been handed out or discarded by the priming.
        EXPECT_EQ(buffer.FillBytes(), 0);
    }
}

}  // namespace
}  // namespace xtr::engine
