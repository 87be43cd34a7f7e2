// Placement of a shading table in the ASIC's shading memory, and the table
// forms a scan derives from a stored calibration (reduced, half, quarter).
// Pure functions over memory: no device.
//
// Shading memory is a row of 512-byte blocks; each holds 42 pixels of six
// 16-bit words (red dark, red coefficient, green ..., blue ...) in its first
// 504 bytes and 8 unused bytes after them. Sensor pixel p has its words in
// block p / 42 at word (p mod 42) * 6.
#pragma once
#include <cstdint>

namespace xtr::calibration {

constexpr uint32_t kShadingBlockBytes = 512;
constexpr uint32_t kShadingBlockWords = 256;
constexpr uint32_t kShadingBlockUsedWords = 252;
constexpr uint32_t kShadingBlockPixels = 42;
constexpr uint32_t kShadingPixelWords = 6;
// The image sent to shading memory in one transfer: 1056 blocks.
constexpr uint32_t kShadingImageBytes = 0x84000;
constexpr uint32_t kShadingImageWords = kShadingImageBytes / 2;

// Where a table whose pixel 0 belongs to read-out pixel `pixelStart` goes
// when the device corrects read-out pixel q with slot q - `leadPixels`: the
// block of `pixelStart` and the shift in words from that block's start
// (negative: the table starts in an earlier block).
struct BlockPlacement {
    uint32_t block = 0;
    int32_t shift = 0;
};
BlockPlacement PlacementFor(uint32_t pixelStart, int32_t leadPixels);

// Copies `words` table words into the block layout of `image` (`imageWords`
// words long), starting `shift` used words from the start of block `block`
// (a negative shift starts that many used words before it, at the end of the
// previous block's 252 used words). Words that would land before the image
// or past its end are not written. Returns the number of bytes from the start
// of the image that a transfer must send to cover every word written (0 when
// none was).
uint32_t PlaceShadingBlocks(uint16_t* image, uint32_t imageWords, uint32_t block,
                            const uint16_t* table, uint32_t words, int32_t shift);

// Averages each run of `factor` consecutive pixels of `source` (`words`
// words, six a pixel) word by word into `destination` (which may be
// `source`). Only whole runs count: the result is (pixels / factor) * 6
// words, which is returned. The last 10 words of the result are not written
// (in place they keep the source's words). A factor below 1 writes nothing
// and returns 0.
uint32_t ReduceShadingTable(const uint16_t* source, uint16_t* destination, uint32_t words,
                            uint32_t factor);

// Box average of `sourcePixels` pixels into `destinationPixels` pixels, each
// destination pixel covering num / den source pixels (num >= den), for
// ratios that are not whole numbers. Returns the words written.
uint32_t ResampleShadingTable(const uint16_t* source, uint32_t sourcePixels,
                              uint16_t* destination, uint32_t destinationPixels, uint32_t num,
                              uint32_t den);

// (The restore brings film and infrared tables to 2400 and 1200 dpi with
// ReduceShadingTable, which averages every cell a binned pixel sums; the two
// even-pixel forms below ignore the odd cells.)
// The even pixels (0, 2, 4, ...) of a table of `pixels` pixels into
// `destination` (may be `source`): pixels / 2 pixels. Returns the words
// written.
uint32_t HalfShadingTable(const uint16_t* source, uint16_t* destination, uint32_t pixels);

// Each group of four pixels becomes one: every word trunc(0.5 * pixel 0 +
// 0.5 * pixel 2) of the group (pixels 1 and 3 are not used). pixels / 4
// pixels into `destination` (may be `source`). Returns the words written.
uint32_t QuarterShadingTable(const uint16_t* source, uint16_t* destination, uint32_t pixels);

// Every pair of `words` words: dark 0, coefficient `unit` (also the unused
// words of each block: the device does not read them).
void FillShadingImage(uint16_t* image, uint32_t words, uint16_t unit);

}  // namespace xtr::calibration
