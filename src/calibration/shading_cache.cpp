#include "calibration/shading_cache.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/status_codes.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace xtr::calibration {

static_assert(std::endian::native == std::endian::little,
              "cache files and shading tables are little-endian; the library runs on little-endian hosts");

namespace {

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

const char* CacheFileName(uint8_t set) {
    switch (set) {
        case 0: return "XTR5152C.shd";
        case 1: return "XTR5152B.shd";
        case 2:
        case 3:
        case 4: return "XTR5152A.shd";
        case 5:
        case 6:
        case 7: return "XTR5152D.shd";
        case 9:
        case 10: return "XTR5152E.shd";
        default: return "";  // infrared at 4800 dpi and unknown sets: no file
    }
}

std::string CacheFilePath(uint8_t set) {
    const char* name = CacheFileName(set);
    if (name[0] == '\0') return {};
    const std::string directory = platform::TempDirectory();
    if (directory.empty()) return {};
    return directory + name;
}

bool SaveShadingCache(uint8_t set, const ShadingCacheHeader& header, const uint16_t* table,
                      uint32_t tableBytes) {
    const std::string path = CacheFilePath(set);
    if (path.empty()) {
        platform::LogLine("calibration: no usable private directory for the cache file of set " +
                          std::to_string(set));
        return false;
    }
    if (table == nullptr && tableBytes != 0) return false;
    std::vector<uint8_t> bytes(kCacheHeaderBytes + static_cast<size_t>(tableBytes));
    for (int c = 0; c < 3; ++c) {
        PutLe16(&bytes[2 * c], header.afeOffset[c]);
        PutLe16(&bytes[6 + 2 * c], header.afeGain[c]);
    }
    PutLe16(&bytes[12], header.pixelStart);
    if (tableBytes != 0) std::memcpy(&bytes[kCacheHeaderBytes], table, tableBytes);
    if (platform::ReplaceFilePrivately(path, bytes.data(), bytes.size())) return true;
    const int error = errno;
    platform::LogLine("calibration: the cache file " + path + " cannot be written (" +
                      (error != 0 ? std::strerror(error) : "unknown reason") + ")");
    return false;
}

CacheReadResult ParseShadingCache(const uint8_t* data, size_t size, uint32_t maxPixels,
                                  ShadingCacheHeader& header, std::vector<uint16_t>& table,
                                  uint32_t& tableBytes) {
    if (data == nullptr || size < kCacheHeaderBytes) return CacheReadResult::Invalid;
    const size_t body = size - kCacheHeaderBytes;
    if (body % kCachePixelBytes != 0 || body / kCachePixelBytes > maxPixels) {
        return CacheReadResult::Invalid;
    }
    for (int c = 0; c < 3; ++c) {
        header.afeOffset[c] = GetLe16(data + 2 * c);
        header.afeGain[c] = GetLe16(data + 6 + 2 * c);
    }
    header.pixelStart = GetLe16(data + 12);
    table.resize(body / 2);
    if (body != 0) std::memcpy(table.data(), data + kCacheHeaderBytes, body);
    tableBytes = static_cast<uint32_t>(body);
    return CacheReadResult::Ok;
}

bool PlausibleCalibration(const ShadingCacheHeader& header, const uint16_t* table, uint32_t tableBytes) {
    // The AFE takes 8-bit offset and gain codes.
    for (int c = 0; c < 3; ++c) {
        if (header.afeOffset[c] > kMaxAfeCode || header.afeGain[c] > kMaxAfeCode) return false;
    }
    if (table == nullptr && tableBytes != 0) return false;
    // Pairs of (dark level, coefficient): a dark level is measured with the
    // lamp off (or the film holder shading the sensor) after the offset
    // calibration has put black near the bottom of the range, and a
    // coefficient is target x unit / (white - dark), 0 only for the odd
    // column whose dark level came out above its white.
    const uint32_t pairs = tableBytes / 4;
    uint32_t zeroCoefficients = 0;
    for (uint32_t i = 0; i < pairs; ++i) {
        if (table[2 * i] > kMaxDarkLevel) return false;
        if (table[2 * i + 1] == 0) ++zeroCoefficients;
    }
    return zeroCoefficients <= pairs / kZeroCoefficientShare;
}

CacheReadResult ReadShadingCache(uint8_t set, uint32_t maxPixels, ShadingCacheHeader& header,
                                 std::vector<uint16_t>& table, uint32_t& tableBytes) {
    const std::string path = CacheFilePath(set);
    if (path.empty()) return CacheReadResult::Missing;
    // Read without blocking on the open, and only a regular file: a FIFO or
    // a device planted at the name is refused like a missing file, and so is
    // a file larger than the window, before any of it is read.
    const size_t limit = static_cast<size_t>(kCacheHeaderBytes + uint64_t{maxPixels} * kCachePixelBytes);
    std::string bytes;
    if (!platform::ReadWholeFile(path.c_str(), bytes, limit)) return CacheReadResult::Missing;
    const CacheReadResult parsed = ParseShadingCache(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                     maxPixels, header, table, tableBytes);
    if (parsed != CacheReadResult::Ok) return parsed;
    return PlausibleCalibration(header, table.data(), tableBytes) ? CacheReadResult::Ok : CacheReadResult::Invalid;
}

int32_t StatusCalibrationSet(uint16_t resolution, uint8_t source) {
    switch (source) {
        case 4: return 5;
        case 8: return 9;
        case 1:
            switch (resolution) {
                case 50: case 75: case 100: case 150: case 300: case 600: case 1200: return 2;
                case 2400: return 1;
                default: return 0;
            }
        default: return -1;
    }
}

uint16_t CalibrationFileStatus(uint8_t& out, uint16_t resolution, uint8_t source,
                               const std::function<uint32_t(uint8_t)>& windowPixels) {
    const int32_t set = StatusCalibrationSet(resolution, source);
    if (set < 0) return engine::kStatusReaderStop;  // the code GetCalibrationStatus has always stored here
    // The checks of the restore at scan start: a file the scan would refuse
    // does not count as a calibration.
    const uint32_t pixels = windowPixels ? windowPixels(static_cast<uint8_t>(set)) : 0;
    ShadingCacheHeader header;
    std::vector<uint16_t> table;
    uint32_t tableBytes = 0;
    const bool usable = pixels != 0 &&
                        ReadShadingCache(static_cast<uint8_t>(set), pixels, header, table, tableBytes) ==
                            CacheReadResult::Ok &&
                        tableBytes == pixels * kCachePixelBytes;
    out = usable ? 0 : 2;
    // Infrared above 2400 dpi builds its table from the film file as well.
    if (out == 0 && InfraredNeedsFilmFile(resolution, source)) {
        const uint32_t filmPixels = windowPixels ? windowPixels(5) : 0;
        const bool film = filmPixels != 0 &&
                          ReadShadingCache(5, filmPixels, header, table, tableBytes) == CacheReadResult::Ok &&
                          tableBytes == filmPixels * kCachePixelBytes;
        out = film ? 0 : 2;
    }
    return 0;
}

bool InfraredNeedsFilmFile(uint16_t resolution, uint8_t source) {
    if (source != 8 || resolution <= 2400) return false;
    switch (resolution) {
        case 50: case 75: case 100: case 150: case 300: case 600: case 1200: return false;
        default: return true;
    }
}

}  // namespace xtr::calibration
