// The shading cache: one file per calibration set in the library's private
// per-user directory, holding what a calibration measured so that every
// later scan (of any process of the user) can restore it.
//
// File format, little-endian, no signature:
//   0   6   AFE offset codes red, green, blue (16-bit)
//   6   6   AFE gain codes red, green, blue (16-bit)
//   12  2   pixelStart: first sensor pixel of the calibration window
//   14  12P the shading table, P pixels of six 16-bit words
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xtr::calibration {

constexpr uint32_t kCacheHeaderBytes = 14;
constexpr uint32_t kCachePixelBytes = 12;

// The file name of a calibration set ("XTR5152A.shd" ...); empty for a set
// that has no file (infrared at 4800 dpi, unknown sets).
const char* CacheFileName(uint8_t set);

// Directory and file name of a set's cache file; empty when the set has no
// file or the private directory cannot be used.
std::string CacheFilePath(uint8_t set);

// What a calibration stores.
struct ShadingCacheHeader {
    uint16_t afeOffset[3] = {};
    uint16_t afeGain[3] = {};
    uint16_t pixelStart = 0;
};

// Writes the cache file of `set`: header, then `tableBytes` bytes of table.
// The file is written under a temporary name beside it and renamed into
// place, so a reader never sees a half-written file and a writer that dies
// leaves the previous file; it is created without following links and
// readable by its owner only. False when it could not be stored.
bool SaveShadingCache(uint8_t set, const ShadingCacheHeader& header, const uint16_t* table,
                      uint32_t tableBytes);

enum class CacheReadResult { Ok, Missing, Invalid };

// The largest AFE code (8-bit offset and gain DACs) and the largest dark
// level a calibration can measure: black sits near the bottom of the range
// after the offset calibration, never in its top quarter. At most one
// coefficient in kZeroCoefficientShare may be 0.
constexpr uint16_t kMaxAfeCode = 255;
constexpr uint16_t kMaxDarkLevel = 0xBFFF;
constexpr uint32_t kZeroCoefficientShare = 16;

// True when the header and table hold values a calibration can produce:
// AFE codes within the AFE's range, every dark level at most kMaxDarkLevel
// and coefficients of 0 no more than the odd column (an all-zero table, one
// of all 0xFFFF or random bytes is refused).
bool PlausibleCalibration(const ShadingCacheHeader& header, const uint16_t* table, uint32_t tableBytes);

// Reads the cache file of `set`. Anything but a regular file (opened
// without blocking), or a file larger than `maxPixels` pixels, counts as
// Missing; a file shorter than its header, whose table is not a whole number
// of pixels, or whose values no calibration gives (PlausibleCalibration) is
// Invalid; nothing of it is then used. On Ok, `table` holds the table's
// words (tableBytes / 2 of them).
CacheReadResult ReadShadingCache(uint8_t set, uint32_t maxPixels, ShadingCacheHeader& header,
                                 std::vector<uint16_t>& table, uint32_t& tableBytes);

// Parses a whole cache file held in memory, with the checks above.
CacheReadResult ParseShadingCache(const uint8_t* data, size_t size, uint32_t maxPixels,
                                  ShadingCacheHeader& header, std::vector<uint16_t>& table,
                                  uint32_t& tableBytes);

// The set whose file a scan of `source` at `resolution` dpi uses for the
// status query: film 5, infrared 9, reflective 2 (50..1200 standard values),
// 1 (2400) or 0 (any other); -1 for another source.
int32_t StatusCalibrationSet(uint16_t resolution, uint8_t source);

// The body of GetCalibrationStatus: `out` = 0 when the file of the set holds
// a calibration the scan start would use (exactly `windowPixels(set)`
// pixels, values a calibration gives), 2 when not; returns 0, or 0xFA01 for
// another source (out is then not written).
uint16_t CalibrationFileStatus(uint8_t& out, uint16_t resolution, uint8_t source,
                               const std::function<uint32_t(uint8_t)>& windowPixels);

// Whether a scan of `source` at `resolution` needs the film file besides its
// own (infrared above 2400 dpi, read at the sensor's full resolution).
bool InfraredNeedsFilmFile(uint16_t resolution, uint8_t source);

}  // namespace xtr::calibration
