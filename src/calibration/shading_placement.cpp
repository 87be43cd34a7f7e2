/*
 * Lays a shading table out in the block structure of a shading image and thins tables to fewer
 * pixels. PlacementFor turns a start pixel into a block and a word shift, which PlaceShadingBlocks
 * uses to scatter the table's words. The reducers either average or pick source pixels, always
 * combining a word only with the same word of other pixels, so dark levels and coefficients never
 * mix. No state is kept between calls; buffers belong to the caller.
 */
#include "calibration/shading_placement.h"

#include <algorithm>

namespace xtr::calibration {

namespace {

// Floor division for a possibly negative numerator and a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// The shift goes negative when leadPixels exceeds the start's offset within its block: offset 10
// with lead 4 gives +6 pixels, offset 4 with lead 10 gives -6, in words.
BlockPlacement PlacementFor(uint32_t pixelStart, int32_t leadPixels) {
    BlockPlacement p;
    p.block = pixelStart / kShadingBlockPixels;
    p.shift = static_cast<int32_t>((pixelStart % kShadingBlockPixels) * kShadingPixelWords) -
              leadPixels * static_cast<int32_t>(kShadingPixelWords);
    return p;
}

uint32_t PlaceShadingBlocks(uint16_t* image, uint32_t imageWords, uint32_t block,
                            const uint16_t* table, uint32_t words, int32_t shift) {
    if (image == nullptr || table == nullptr || words == 0) return 0;
    uint64_t end = 0;  // one past the last word written
    for (uint32_t w = 0; w < words; ++w) {
        const int64_t pos = int64_t{shift} + w;
        // Rounding down matters for a negative shift: position -1 belongs to the last used word of
        // the preceding block, where plain division would give block 0.
        const int64_t b = int64_t{block} + FloorDiv(pos, kShadingBlockUsedWords);
        if (b < 0) continue;  // before the image: clipped
        const int64_t within = pos - FloorDiv(pos, kShadingBlockUsedWords) * kShadingBlockUsedWords;
        const uint64_t at = static_cast<uint64_t>(b) * kShadingBlockWords + static_cast<uint64_t>(within);
        if (at >= imageWords) break;  // past the image: every later word is too
        image[at] = table[w];
        end = at + 1;
    }
    // A byte count measured from the start of the image, so it includes skipped words before and
    // between those written; 0 when everything was clipped.
    return static_cast<uint32_t>(end * 2);
}

uint32_t ReduceShadingTable(const uint16_t* source, uint16_t* destination, uint32_t words,
                            uint32_t factor) {
    if (factor < 1 || source == nullptr || destination == nullptr) return 0;
    const uint32_t runs = words / kShadingPixelWords / factor;
    const uint32_t result = runs * kShadingPixelWords;
    // Pixel i's run starts at source pixel i * factor, which never lies
    // before destination word i: in place, each word is read before any
    // later output overwrites it.
    for (uint32_t i = 0; i + 10 < result; ++i) {
        const uint32_t run = i / kShadingPixelWords;
        const uint32_t word = i % kShadingPixelWords;
        uint32_t sum = 0;
        for (uint32_t k = 0; k < factor; ++k) {
            // With factor 2, destination word 7 is word 1 of run 1, the mean of word 1 in source
            // pixels 2 and 3.
            sum += source[(run * factor + k) * kShadingPixelWords + word];
        }
        destination[i] = static_cast<uint16_t>(sum / factor);
    }
    return result;
}

uint32_t ResampleShadingTable(const uint16_t* source, uint32_t sourcePixels,
                              uint16_t* destination, uint32_t destinationPixels, uint32_t num,
                              uint32_t den) {
    if (source == nullptr || destination == nullptr || den == 0 || num < den) return 0;
    uint32_t written = 0;
    for (uint32_t j = 0; j < destinationPixels; ++j) {
        // At num/den = 3/2, destination pixels 0, 1, 2 average source pixels {0}, {1, 2}, {3}.
        const uint64_t a = uint64_t{j} * num / den;
        const uint64_t b = std::max(a + 1, uint64_t{j + 1} * num / den);
        // Stops rather than average a partial run; the remaining destination is untouched and the
        // returned word count shows where valid data ends.
        if (b > sourcePixels) break;
        for (uint32_t word = 0; word < kShadingPixelWords; ++word) {
            uint64_t sum = 0;
            for (uint64_t p = a; p < b; ++p) sum += source[p * kShadingPixelWords + word];
            destination[j * kShadingPixelWords + word] = static_cast<uint16_t>(sum / (b - a));
        }
        written += kShadingPixelWords;
    }
    return written;
}

// Keeps the even pixels unaveraged; an odd last pixel is dropped.
uint32_t HalfShadingTable(const uint16_t* source, uint16_t* destination, uint32_t pixels) {
    const uint32_t out = pixels / 2;
    for (uint32_t k = 0; k < out; ++k) {
        for (uint32_t w = 0; w < kShadingPixelWords; ++w) {
            destination[k * kShadingPixelWords + w] = source[2 * k * kShadingPixelWords + w];
        }
    }
    return out * kShadingPixelWords;
}

uint32_t QuarterShadingTable(const uint16_t* source, uint16_t* destination, uint32_t pixels) {
    const uint32_t out = pixels / 4;
    for (uint32_t k = 0; k < out; ++k) {
        for (uint32_t w = 0; w < kShadingPixelWords; ++w) {
            const double a = source[4 * k * kShadingPixelWords + w];
            // Pixels 4k and 4k + 2 share a parity; the odd ones are ignored.
            const double b = source[(4 * k + 2) * kShadingPixelWords + w];
            destination[k * kShadingPixelWords + w] = static_cast<uint16_t>(0.5 * a + 0.5 * b);
        }
    }
    return out * kShadingPixelWords;
}

// Dark 0 with gain `unit` in each pair; an odd final word stays unwritten.
void FillShadingImage(uint16_t* image, uint32_t words, uint16_t unit) {
    for (uint32_t i = 0; i + 1 < words; i += 2) {
        image[i] = 0;
        image[i + 1] = unit;
    }
}

}  // namespace xtr::calibration
