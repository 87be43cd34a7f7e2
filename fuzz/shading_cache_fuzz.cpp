// libFuzzer target: the calibration cache file reader over arbitrary bytes.
// The first input byte picks the pixel limit the reader checks against, the
// rest is the file. A table it accepts must be exactly the file's body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "calibration/shading_cache.h"

using xtr::calibration::CacheReadResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const uint32_t kLimits[] = {0, 1, 16, 1024, 41600, 65535};
    const uint32_t maxPixels = kLimits[data[0] % 6];
    // An exact-size copy: a read one byte past the file is an ASan report.
    const size_t fileSize = size - 1;
    std::unique_ptr<uint8_t[]> file(new uint8_t[fileSize == 0 ? 1 : fileSize]);
    if (fileSize != 0) std::memcpy(file.get(), data + 1, fileSize);

    xtr::calibration::ShadingCacheHeader header;
    std::vector<uint16_t> table;
    uint32_t tableBytes = 0;
    const CacheReadResult result =
        xtr::calibration::ParseShadingCache(file.get(), fileSize, maxPixels, header, table, tableBytes);
    if (result == CacheReadResult::Ok) {
        if (tableBytes > fileSize || table.size() * 2 != tableBytes) std::abort();
        if (tableBytes != 0 &&
            std::memcmp(table.data(), file.get() + (fileSize - tableBytes), tableBytes) != 0) {
            std::abort();
        }
    }
    return 0;
}
