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
#include <cstdio>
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

// A buffered file opened with retries (six tries, 10 ms apart), closed by
// its destructor.
class CacheFile {
public:
    CacheFile() = default;
    CacheFile(const std::string& path, const char* mode) { (void)Open(path, mode); }
    ~CacheFile() { Close(); }
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    [[nodiscard]] bool Open(const std::string& path, const char* mode);
    bool IsOpen() const { return stream_ != nullptr; }
    size_t Read(void* data, size_t size, size_t count);
    // The file's size in bytes; 0 when it cannot be told.
    uint64_t Size();
    void Close();

private:
    std::FILE* stream_ = nullptr;
};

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

// Reads the cache file of `set`. A file shorter than its header, whose table
// is not a whole number of pixels, or holds more than `maxPixels` pixels is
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

// The body of GetCalibrationStatus: `out` = 0 when the file of the set
// exists, 2 when not; returns 0, or 0xFA01 for another source (out is then
// not written).
uint16_t CalibrationFileStatus(uint8_t& out, uint16_t resolution, uint8_t source);

// Whether a scan of `source` at `resolution` needs the film file besides its
// own (infrared above 2400 dpi, read at the sensor's full resolution).
bool InfraredNeedsFilmFile(uint16_t resolution, uint8_t source);

}  // namespace xtr::calibration
