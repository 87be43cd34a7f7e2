// Line post-processing of the read-out: the pure arithmetic on image lines,
// kept apart from the Scanner so that it can be tested and measured alone.
//
// Samples are bytes (1, 8 and 24 bits per pixel) or little-endian u16 (16 and
// 48 bits per pixel); colour pixels are three samples in delivery order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace xtr::engine {

// Samples per pixel and bytes per sample of a pixel format. Line art (1 bit)
// has no byte-sized samples: both are 0.
struct PixelLayout {
    int32_t channels = 0;
    int32_t sampleBytes = 0;
    static PixelLayout ForBits(int32_t bitsPerPixel);
};

// Infrared: the scan runs as 24-bit colour; out[i] = (r + g + b) / 3.
void ReduceInfrared(const uint8_t* rgb, uint8_t* out, size_t pixels);

// Maps every 16-bit sample of `samples` through the table of its channel:
// sample k of a pixel (k = 0, 1, 2) through tables[k].
void ApplyGamma16(uint8_t* data, size_t samples, const uint16_t* const tables[3]);

// The 4800-dpi neighbour averaging, in place: every sample becomes the mean
// of itself and the same channel of the pixel to its right (its value before
// the pass); the last pixel keeps its value. Line art is left unchanged.
void AverageNeighbours(uint8_t* line, int32_t pixels, PixelLayout layout);

// The 100-to-75 dpi conversion: four input lines of `inPixels` pixels,
// `inStride` bytes apart, become three output lines of `outPixels` pixels,
// `outStride` bytes apart; each 4 x 4 block of input pixels gives a 3 x 3
// output block, channel by channel. Groups of pixels beyond either line are
// not touched. Line art is unpacked (most significant bit first), converted
// as 0/255 levels and packed again at the half level.
void Convert100To75(const uint8_t* in, int32_t inStride, int32_t inPixels, uint8_t* out,
                    int32_t outStride, int32_t outPixels, int32_t bitsPerPixel);

}  // namespace xtr::engine
