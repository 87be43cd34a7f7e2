// Infrared above 2400 dpi reads the sensor at its full resolution, where no
// infrared calibration is made (the infrared file is made at 2400 dpi, whose
// pixels are the even photosites only). Its shading table is built at scan
// start from the 4800-dpi film file, which holds every photosite's response:
// the film coefficients scaled per colour by how the infrared lamp's
// coefficients compare with the film lamp's on the photosites both files
// share, with the infrared file's AFE codes and dark levels measured now.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_defects.h"
#include "calibration/shading_placement.h"
#include "calibration/shading_upload.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace {

constexpr uint8_t kInfraredSet = 9;  // the 2400-dpi infrared file
constexpr uint8_t kFilmSet = 5;      // the 4800-dpi film file

}  // namespace

bool Calibration::RestoreInfraredFullResolution() {
    const ScanGeometry& r = Geometry();
    if (!s_.SelectScanMode(kLampInfrared, r.bitsPerPixel, r.xDpi)) return false;
    (void)s_.SelectCalibrationSet(kLampInfrared);

    const uint32_t irPixels = shading_upload::CalibrationWindowPixels(s_, kInfraredSet);
    const uint32_t filmPixels = shading_upload::CalibrationWindowPixels(s_, kFilmSet);
    ShadingCacheHeader ir, film;
    std::vector<uint16_t> irTable, filmTable;
    uint32_t irBytes = 0, filmBytes = 0;
    if (irPixels == 0 || filmPixels == 0 ||
        ReadShadingCache(kInfraredSet, irPixels, ir, irTable, irBytes) != CacheReadResult::Ok ||
        ReadShadingCache(kFilmSet, filmPixels, film, filmTable, filmBytes) != CacheReadResult::Ok ||
        irBytes != irPixels * kCachePixelBytes || filmBytes != filmPixels * kCachePixelBytes) {
        (void)s_.Channel().SetRegisterBits(reg::kShadingEnable, 0);
        return false;
    }
    if (!s_.WaitMotorStop()) return false;

    uint16_t offsets[3], gains[3];
    for (int c = 0; c < 3; ++c) {
        offsets[c] = std::min<uint16_t>(ir.afeOffset[c], 255);
        gains[c] = std::min<uint16_t>(ir.afeGain[c], 255);
    }
    if (!s_.SetAfeOffsets(offsets[0], offsets[1], offsets[2]) || !s_.SetAfeGains(gains[0], gains[1], gains[2])) return false;
    ReportRestoredGainFactors();

    // Both calibration windows start two inches in: infrared pixel k (2400
    // dpi, an even photosite) is film pixel 2k. The median ratio of their
    // coefficients carries the film table over to the infrared lamp.
    std::vector<uint16_t> table(filmTable);
    for (uint32_t c = 0; c < 3; ++c) {
        std::vector<double> ratios;
        ratios.reserve(irPixels);
        for (uint32_t k = 0; k < irPixels && 2 * k < filmPixels; ++k) {
            const double f = filmTable[size_t{2 * k} * kShadingPixelWords + 2 * c + 1];
            const double i = irTable[size_t{k} * kShadingPixelWords + 2 * c + 1];
            if (f > 0 && i > 0) ratios.push_back(i / f);
        }
        if (ratios.empty()) return false;
        std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
        const double ratio = ratios[ratios.size() / 2];
        for (uint32_t p = 0; p < filmPixels; ++p) {
            uint16_t& w = table[size_t{p} * kShadingPixelWords + 2 * c + 1];
            w = static_cast<uint16_t>(std::clamp(std::round(w * ratio), 0.0, 65535.0));
        }
    }

    // AFE offsets again (the infrared sequence leaves the mode of the
    // infrared file behind), then, in this scan's mode, the dark levels of
    // the calibration window, whose first pixel is where the table starts.
    if (!RemeasureForScan(kInfraredSet, table.data(), static_cast<uint32_t>(table.size()))) return false;
    if (!s_.SelectScanMode(kLampInfrared, r.bitsPerPixel, r.xDpi)) return false;
    if (!RemeasureTransparencyDark(48, table.data(), static_cast<uint32_t>(table.size()))) return false;
    const uint16_t tableStart = s_.Request().pixelStart;

    const ShadingDefects defects = FindShadingDefects(table.data(), filmPixels, 2);
    for (int c = 0; c < 3; ++c) {
        for (uint32_t p : defects.pixels[c]) s_.NoteCalibrationDefect(c, tableStart + p);
    }
    return PlaceShadingTable(table.data(), static_cast<uint32_t>(table.size()), tableStart);
}

}  // namespace xtr::calibration
