#include "calibration_files.h"

#include "calibration/shading_cache.h"
#include "calibration/shading_defects.h"

namespace xtrscan {

namespace {

struct StoredSet {
    const char* name;
    uint8_t set;
    // 2 when the table is at the sensor's full resolution, where
    // neighbouring pixels come from the two registers of a staggered pair
    // (each is compared with its own parity only), else 1.
    uint32_t phases;
};

// The files the calibration writes: the sets' modes read out at 4800 dpi
// (reflective 4800, film) or binned (2400, 1200, infrared at 2400).
constexpr StoredSet kStoredSets[] = {
    {"reflective up to 1200 dpi", 2, 1},
    {"reflective 2400 dpi", 1, 1},
    {"reflective 4800 dpi", 0, 2},
    {"film", 5, 2},
    {"infrared", 9, 1},
};

// Far more pixels than a line of the sensor has: only a file this size is read.
constexpr uint32_t kMaxTablePixels = 1u << 16;

}  // namespace

std::vector<StoredCalibration> StoredCalibrations() {
    namespace cal = xtr::calibration;
    std::vector<StoredCalibration> out;
    for (const StoredSet& s : kStoredSets) {
        StoredCalibration c;
        c.name = s.name;
        c.set = s.set;
        c.path = cal::CacheFilePath(s.set);
        cal::ShadingCacheHeader header;
        std::vector<uint16_t> table;
        uint32_t tableBytes = 0;
        const cal::CacheReadResult read =
            c.path.empty() ? cal::CacheReadResult::Missing
                           : cal::ReadShadingCache(s.set, kMaxTablePixels, header, table, tableBytes);
        if (read == cal::CacheReadResult::Ok) {
            c.state = StoredCalibration::State::Ok;
            c.pixels = tableBytes / cal::kCachePixelBytes;
            const cal::ShadingDefects d = cal::FindShadingDefects(table.data(), c.pixels, s.phases);
            for (int k = 0; k < 3; ++k) c.defects[k] = d.pixels[k].size();
        } else if (read == cal::CacheReadResult::Invalid) {
            c.state = StoredCalibration::State::Unusable;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace xtrscan
