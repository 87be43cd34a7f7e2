#include "engine/readout/line_processing.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace xtr::engine {

PixelLayout PixelLayout::ForBits(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8: return {1, 1};
        case 16: return {1, 2};
        case 24: return {3, 1};
        case 48: return {3, 2};
        default: return {0, 0};
    }
}

void ReduceInfrared(const uint8_t* rgb, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t sum = uint32_t{rgb[3 * i]} + rgb[3 * i + 1] + rgb[3 * i + 2];
        // sum / 3 for sums up to 765, as a multiply and shift.
        out[i] = static_cast<uint8_t>((sum * 0xAAABu) >> 17);
    }
}

namespace {

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void ApplyGamma16(uint8_t* data, size_t samples, const uint16_t* const tables[3]) {
    const uint16_t* t0 = tables[0];
    const uint16_t* t1 = tables[1];
    const uint16_t* t2 = tables[2];
    const size_t whole = samples / 3;
    uint8_t* p = data;
    for (size_t i = 0; i < whole; ++i, p += 6) {
        Store16(p, t0[Load16(p)]);
        Store16(p + 2, t1[Load16(p + 2)]);
        Store16(p + 4, t2[Load16(p + 4)]);
    }
    // A count that is not whole pixels ends with a partial pixel; its
    // samples still take their own channel's table.
    for (size_t k = 0; k < samples % 3; ++k, p += 2) Store16(p, tables[k][Load16(p)]);
}

namespace {

// The channel count is a constant here so that the compiler knows the
// distance between a sample and its neighbour and vectorises the in-place
// pass (a sample reads its neighbour before the neighbour is rewritten).
template <typename Sample, int32_t kChannels>
void AverageSamples(uint8_t* line, int32_t pixels) {
    const size_t n = static_cast<size_t>(pixels - 1) * kChannels;
    if constexpr (sizeof(Sample) == 1) {
        for (size_t i = 0; i < n; ++i) {
            line[i] = static_cast<uint8_t>((uint32_t{line[i]} + line[i + kChannels]) >> 1);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = line + 2 * i;
            Store16(p, (uint32_t{Load16(p)} + Load16(p + 2 * kChannels)) >> 1);
        }
    }
}

}  // namespace

void AverageNeighbours(uint8_t* line, int32_t pixels, PixelLayout layout) {
    if (line == nullptr || pixels < 2 || layout.channels == 0) return;
    const bool colour = layout.channels == 3;
    if (layout.sampleBytes == 2) {
        colour ? AverageSamples<uint16_t, 3>(line, pixels) : AverageSamples<uint16_t, 1>(line, pixels);
    } else {
        colour ? AverageSamples<uint8_t, 3>(line, pixels) : AverageSamples<uint8_t, 1>(line, pixels);
    }
}

namespace {

template <typename Sample>
inline uint32_t Get(const uint8_t* p) {
    if constexpr (sizeof(Sample) == 1) {
        return *p;
    } else {
        return Load16(p);
    }
}

template <typename Sample>
inline void Set(uint8_t* p, uint32_t v) {
    if constexpr (sizeof(Sample) == 1) {
        *p = static_cast<uint8_t>(v);
    } else {
        Store16(p, v);
    }
}

// One 4 x 4 -> 3 x 3 block per group and channel. Axis weights: output 0
// takes the inputs 3,1,0,0; output 1 0,2,2,0; output 2 0,0,1,3 (each sums
// to 4); a block weight is the product, the sum is divided by 16. The sums
// are exact, so the work is split into a horizontal pass per input line
// (four lines of 3 x groups sums) and an element-wise vertical pass that
// the compiler vectorises.
template <typename Sample>
void ConvertBlocks(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride,
                   int32_t groups, int32_t channels) {
    constexpr size_t S = sizeof(Sample);
    const size_t ch = static_cast<size_t>(channels);
    const size_t width = static_cast<size_t>(groups) * 3 * ch;  // output samples a line
    std::vector<uint32_t> h(4 * width);
    for (size_t r = 0; r < 4; ++r) {
        const uint8_t* line = in + r * inStride;
        uint32_t* hr = h.data() + r * width;
        for (size_t j = 0; j < static_cast<size_t>(groups); ++j) {
            const uint8_t* p = line + j * 4 * ch * S;
            uint32_t* o = hr + j * 3 * ch;
            for (size_t k = 0; k < ch; ++k) {
                const uint32_t a = Get<Sample>(p + k * S);
                const uint32_t b = Get<Sample>(p + (ch + k) * S);
                const uint32_t c = Get<Sample>(p + (2 * ch + k) * S);
                const uint32_t d = Get<Sample>(p + (3 * ch + k) * S);
                o[k] = 3 * a + b;
                o[ch + k] = 2 * b + 2 * c;
                o[2 * ch + k] = c + 3 * d;
            }
        }
    }
    const uint32_t* h0 = h.data();
    const uint32_t* h1 = h0 + width;
    const uint32_t* h2 = h1 + width;
    const uint32_t* h3 = h2 + width;
    uint8_t* o0 = out;
    uint8_t* o1 = out + outStride;
    uint8_t* o2 = out + 2 * outStride;
    if constexpr (S == 1) {
        for (size_t i = 0; i < width; ++i) o0[i] = static_cast<uint8_t>((3 * h0[i] + h1[i]) >> 4);
        for (size_t i = 0; i < width; ++i) o1[i] = static_cast<uint8_t>((2 * h1[i] + 2 * h2[i]) >> 4);
        for (size_t i = 0; i < width; ++i) o2[i] = static_cast<uint8_t>((h2[i] + 3 * h3[i]) >> 4);
    } else {
        for (size_t i = 0; i < width; ++i) Store16(o0 + 2 * i, (3 * h0[i] + h1[i]) >> 4);
        for (size_t i = 0; i < width; ++i) Store16(o1 + 2 * i, (2 * h1[i] + 2 * h2[i]) >> 4);
        for (size_t i = 0; i < width; ++i) Store16(o2 + 2 * i, (h2[i] + 3 * h3[i]) >> 4);
    }
}

void ConvertLineArt(const uint8_t* in, size_t inStride, int32_t inPixels, uint8_t* out,
                    size_t outStride, int32_t outPixels) {
    const int32_t groups = std::min(inPixels / 4, outPixels / 3);
    if (groups <= 0) return;
    const size_t inW = static_cast<size_t>(groups) * 4;
    const size_t outW = static_cast<size_t>(groups) * 3;
    std::vector<uint8_t> levels(4 * inW);
    std::vector<uint8_t> result(3 * outW);
    for (size_t r = 0; r < 4; ++r) {
        for (size_t x = 0; x < inW; ++x) {
            const bool set = (in[r * inStride + x / 8] >> (7 - x % 8)) & 1;
            levels[r * inW + x] = set ? 255 : 0;
        }
    }
    ConvertBlocks<uint8_t>(levels.data(), inW, result.data(), outW, groups, 1);
    for (size_t r = 0; r < 3; ++r) {
        uint8_t* line = out + r * outStride;
        for (size_t x = 0; x < outW; ++x) {
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
            if (result[r * outW + x] >= 128) {
                line[x / 8] = static_cast<uint8_t>(line[x / 8] | mask);
            } else {
                line[x / 8] = static_cast<uint8_t>(line[x / 8] & ~mask);
            }
        }
    }
}

}  // namespace

void Convert100To75(const uint8_t* in, int32_t inStride, int32_t inPixels, uint8_t* out,
                    int32_t outStride, int32_t outPixels, int32_t bitsPerPixel) {
    if (in == nullptr || out == nullptr || inStride <= 0 || outStride <= 0) return;
    if (bitsPerPixel == 1) {
        ConvertLineArt(in, static_cast<size_t>(inStride), inPixels, out,
                       static_cast<size_t>(outStride), outPixels);
        return;
    }
    const PixelLayout layout = PixelLayout::ForBits(bitsPerPixel);
    if (layout.channels == 0) return;
    // The groups the lines really hold: a pixel count that is not whole
    // groups leaves the tail alone instead of reading past a line.
    const int32_t groups = std::min(inPixels / 4, outPixels / 3);
    if (layout.sampleBytes == 2) {
        ConvertBlocks<uint16_t>(in, static_cast<size_t>(inStride), out,
                                static_cast<size_t>(outStride), groups, layout.channels);
    } else {
        ConvertBlocks<uint8_t>(in, static_cast<size_t>(inStride), out,
                               static_cast<size_t>(outStride), groups, layout.channels);
    }
}

}  // namespace xtr::engine
