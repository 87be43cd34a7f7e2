#include "calibration/shading_cache.h"

#include <bit>
#include <cstring>

#include "engine/status_codes.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace xtr::calibration {

static_assert(std::endian::native == std::endian::little,
              "cache files and shading tables are little-endian; the library runs on little-endian hosts");

namespace {
constexpr int kOpenTries = 6;
constexpr uint32_t kOpenRetryMs = 10;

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

bool CacheFile::Open(const std::string& path, const char* mode) {
    Close();
    if (path.empty()) return false;
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        stream_ = std::fopen(path.c_str(), mode);
        if (stream_ != nullptr) return true;
        platform::SleepMs(kOpenRetryMs);
    }
    return false;
}

size_t CacheFile::Read(void* data, size_t size, size_t count) {
    return stream_ ? std::fread(data, size, count, stream_) : 0;
}

uint64_t CacheFile::Size() {
    if (!stream_) return 0;
    const long here = std::ftell(stream_);
    if (here < 0 || std::fseek(stream_, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream_);
    if (std::fseek(stream_, here, SEEK_SET) != 0 || end < 0) return 0;
    return static_cast<uint64_t>(end);
}

void CacheFile::Close() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
}

bool SaveShadingCache(uint8_t set, const ShadingCacheHeader& header, const uint16_t* table,
                      uint32_t tableBytes) {
    const std::string path = CacheFilePath(set);
    if (path.empty() || (table == nullptr && tableBytes != 0)) return false;
    std::vector<uint8_t> bytes(kCacheHeaderBytes + static_cast<size_t>(tableBytes));
    for (int c = 0; c < 3; ++c) {
        PutLe16(&bytes[2 * c], header.afeOffset[c]);
        PutLe16(&bytes[6 + 2 * c], header.afeGain[c]);
    }
    PutLe16(&bytes[12], header.pixelStart);
    if (tableBytes != 0) std::memcpy(&bytes[kCacheHeaderBytes], table, tableBytes);
    return platform::ReplaceFilePrivately(path, bytes.data(), bytes.size());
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

CacheReadResult ReadShadingCache(uint8_t set, uint32_t maxPixels, ShadingCacheHeader& header,
                                 std::vector<uint16_t>& table, uint32_t& tableBytes) {
    CacheFile file;
    if (!file.Open(CacheFilePath(set), "rb")) return CacheReadResult::Missing;
    const uint64_t size = file.Size();
    // Refuse an oversized file before reading any of it.
    if (size > kCacheHeaderBytes + uint64_t{maxPixels} * kCachePixelBytes) return CacheReadResult::Invalid;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size != 0 && file.Read(bytes.data(), 1, bytes.size()) != bytes.size()) {
        return CacheReadResult::Invalid;
    }
    return ParseShadingCache(bytes.data(), bytes.size(), maxPixels, header, table, tableBytes);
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

uint16_t CalibrationFileStatus(uint8_t& out, uint16_t resolution, uint8_t source) {
    const int32_t set = StatusCalibrationSet(resolution, source);
    if (set < 0) return engine::kStatusReaderStop;  // the code GetCalibrationStatus has always stored here
    CacheFile file;
    out = file.Open(CacheFilePath(static_cast<uint8_t>(set)), "rb") ? 0 : 2;
    // Infrared above 2400 dpi builds its table from the film file as well.
    if (out == 0 && InfraredNeedsFilmFile(resolution, source)) {
        CacheFile filmFile;
        out = filmFile.Open(CacheFilePath(5), "rb") ? 0 : 2;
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
