// The arithmetic of the shading calibration, free of the device: column
// statistics over scanned lines, the dark-line smoothing, the coefficients
// and the identity table. Samples are 16-bit words in host order (the
// scanner's little-endian data read on a little-endian host).
//
// A shading table holds three pairs of words per pixel, red, green, blue:
// (dark level, coefficient). The coefficient is a fixed-point gain whose unit
// (1.0) is 0x4000 or 0x2000 by register 0x06 bit 3.
#pragma once
#include <cstdint>

namespace xtr::calibration {

// Mean of `count` samples from `first`, every `stride` samples, truncated.
// 0 when count is 0 (no samples to average).
uint16_t AverageSamples(const uint16_t* first, int32_t count, int32_t stride);

// The largest of `count` samples from `first`, every `stride`; 0 for none.
uint16_t MaxSample(const uint16_t* first, int32_t count, int32_t stride);

// In-place sort, ascending or descending.
void SortSamples(uint16_t* samples, int32_t count, bool ascending);

// Trimmed column means of `lineCount` lines of `lineBytes` bytes each.
// With 48 bits per pixel, column (i, q) is sample 3i + q of every line and
// its mean goes to out{Red,Green,Blue}[i * outStride]; otherwise every sample
// i is its own column and its mean goes to all outputs given (green and blue
// may be null). n = lineCount:
//   dark:  ascending, positions n*3/9 .. n*6/9 (the middle third);
//   white: descending, positions n/9 .. n*3/9 (skip the brightest ninth,
//          average the next two), and a mean of 0 is stored as 0xFFFF.
// When n is too small for the window to hold a sample (n < 3), the window
// widens to the median of the column, so no division by zero occurs.
void DarkColumnMeans(const uint16_t* lines, int32_t pixelCount, int32_t lineCount,
                     int32_t lineBytes, uint16_t* outRed, uint16_t* outGreen, uint16_t* outBlue,
                     int32_t outStride, int32_t bitsPerPixel);
void WhiteColumnMeans(const uint16_t* lines, int32_t pixelCount, int32_t lineCount,
                      int32_t lineBytes, uint16_t* outRed, uint16_t* outGreen, uint16_t* outBlue,
                      int32_t outStride, int32_t bitsPerPixel);

// Smooths `count` samples taken every `stride` samples from `source` into
// `destination` (same positions): each sample becomes the forward mean of a
// window of `window` samples (shrinking at the end) plus `bias`, unless it
// differs from that mean by more than `threshold`, in which case it keeps its
// own value; `adjust` is added to the result, which is clamped to 0..65535
// (never wrapped). With `enable` 0 the
// samples are copied unchanged.
void SmoothDarkLine(const uint16_t* source, uint16_t* destination, int32_t count, int32_t window,
                    int32_t stride, int32_t enable, int32_t bias, int32_t threshold,
                    int32_t adjust);

// Settings of the coefficient step.
struct CoefficientSettings {
    int32_t target[3] = {0, 0, 0};  // white targets ("WhiteShadingx" values 1-3)
    uint32_t unit = 0x2000;         // coefficient of gain 1.0
    bool fromWhiteOnly = false;     // "SwitchWhiteShadingFunction" set: dark not subtracted
};

// Turns the white means in the coefficient words into coefficients for
// `pixelCount` pixels. `red`, `green`, `blue` point at the dark word of each
// colour's pair of pixel 0; pixels are `stride` words apart. With other than
// 48 bits per pixel the red pair's difference serves all three colours.
// A pixel with any zero difference gets the unit coefficient in all three;
// a quotient that does not fit 16 bits saturates at 0xFFFF (a dead column
// stays dark instead of wrapping to a small gain).
void ComputeShadingCoefficients(uint16_t* red, uint16_t* green, uint16_t* blue,
                                int32_t pixelCount, int32_t stride, int32_t bitsPerPixel,
                                const CoefficientSettings& settings);

// The mean black level of colour `c` (0..2) over the masked optical-black
// pixels of one 16-bit RGB line of `pixels` pixels: `count` pixels from pixel
// `first` (counted from 0), every pixel or, with `everySecond` (the sets that
// read both staggered rows in one line), every second pixel, count / 2 of
// them. A count that yields no sample still measures the first pixel, and no
// sample lies beyond the line.
uint16_t OpticalBlackMean(const uint16_t* line, int32_t pixels, int32_t first, int32_t count,
                          bool everySecond, int c);

// The isolated-pixel repair of the dark levels. `table` holds the finished
// coefficients and, in its dark words, the smoothed levels `smoothed`;
// `means` are the columns' own trimmed means. A pixel i (2 <= i <= P - 3)
// whose corrected dark level (coefficient / unit x smoothed level) differs
// by more than 600 from both neighbours `step` pixels away (2 at 4800 dpi,
// else 1) gets its own mean plus `bias` as its dark level (clamped to
// 0..65535). The coefficients are not recomputed.
void RepairIsolatedPixels(uint16_t* table, const uint16_t* smoothed, const uint16_t* means,
                          int32_t pixels, int32_t step, uint16_t unit, int32_t bias);

// Every pair of the table: dark 0, coefficient `unit`.
void FillIdentityShading(uint16_t* table, uint32_t words, uint16_t unit);

}  // namespace xtr::calibration
