// Dark shading: the dark level of every sensor sample, measured at home with
// the lamp off (film: on, the holder shades the sensor), smoothed along the
// line where the differences are noise (film: every column's own level),
// then the coefficients, the repair of isolated pixels and the cache file.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_math.h"
#include "platform/clock.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace {
constexpr uint32_t kLampSettleMs = 200;
}  // namespace

bool Calibration::CalibrateDarkShading() {
    device::UsbChannel& channel = s_.Channel();
    const profile::ProfileSettings& cfg = s_.Settings();
    const ScanRequestState& request = s_.Request();
    const ScanGeometry& g = Geometry();
    const uint16_t unit = ShadingUnit(s_);
    const bool film = request.currentSource == kLampFilm;
    const int32_t threshold = film ? 128 : (g.xDpi < 2400 ? 75 : 105);
    int32_t adjust[3] = {0, 0, 0};
    if (!film) {
        for (int q = 0; q < 3; ++q) adjust[q] = cfg.DarkShading(q) - 256;
    }
    const int32_t repairBias = film ? 0 : -256;

    if (!channel.SetRegisterBits(reg::kShadingEnable, 0)) return false;
    EditWindow([&](ScanWindow& e) {
        e.lineCount = cfg.DarkShading(3);
        e.geometryFlags |= kGeometryStillScan;
    });

    uint32_t tableBytes = 0;
    if (g.lineCount <= 0) {
        // No dark lines: the identity table, white words included.
        calibration::FillIdentityShading(work_.shadingTable, work_.shadingTableWords, unit);
        tableBytes = 2 * work_.shadingTableWords;
    } else {
        if (int64_t{g.lineCount} * g.bytesPerLine > int64_t{work_.calibrationRawSize} || g.bytesPerLine <= 0) {
            return false;
        }
        // Give the lamp time to go dark.
        platform::SleepMs(kLampSettleMs);
        if (s_.StartScan() != kStatusOk) return false;
        if (s_.ReadImageBytes(CalibrationRaw(), g.bytesPerLine * g.lineCount) != kStatusOk) return false;
        if (!s_.EndScan()) return false;
        s_.DumpRawData("darkshading", CalibrationRaw(), g.bytesPerLine * g.lineCount, false);

        const int32_t S = g.bytesPerLine / 2;
        const int32_t P = S / 3;
        const int32_t W = g.pixelsPerLine;
        uint16_t* line0 = work_.calibrationBuffer.get();
        // The means replace line 0 column by column (each column is copied
        // before its mean is written); the smoothing works into its own line.
        calibration::DarkColumnMeans(line0, P, g.lineCount, g.bytesPerLine, line0, line0 + 1,
                                     line0 + 2, 3, 48);
        const std::vector<uint16_t> means(line0, line0 + S);
        std::vector<uint16_t> smoothed(means);
        // Smoothing cases: sets 0 and 5 treat the even and odd pixels apart.
        const bool split = (film && request.calibrationSet == 5) || (!film && request.calibrationSet == 0);
        const int32_t window = film ? 150 : (split ? 200 : 250);
        const int32_t count = split ? W / 2 : W;
        const int32_t stride = split ? 6 : 3;
        // Film keeps every column's own mean: the film table's coefficients
        // serve every film mode and light level, and a dark level smoothed
        // over the sensor's pixel-to-pixel dark differences (well above the
        // 32-line mean's noise) would leave them in the coefficients, a fixed
        // column pattern in every film scan darker or binned coarser than the
        // calibration.
        const int32_t smooth = film ? 0 : 1;
        for (int32_t k = 0; k < (split ? 6 : 3); ++k) {
            // Never past the line's samples.
            const int32_t n = std::min(count, (S - k + stride - 1) / stride);
            calibration::SmoothDarkLine(means.data() + k, smoothed.data() + k, n, window, stride, smooth, 0,
                                        threshold, adjust[k % 3]);
        }
        for (int32_t s = 0; s < S; ++s) work_.shadingTable[2 * s] = smoothed[static_cast<size_t>(s)];
        calibration::CoefficientSettings settings;
        for (int q = 0; q < 3; ++q) settings.target[q] = cfg.WhiteShading(q);
        settings.unit = unit;
        settings.fromWhiteOnly = cfg.InitValue(profile::InitKey::SwitchWhiteShadingFunction, 0) != 0;
        calibration::ComputeShadingCoefficients(work_.shadingTable, work_.shadingTable + 2, work_.shadingTable + 4, P, 6,
                                                48, settings);

        // Isolated pixels: a pixel whose corrected dark level stands out from
        // both neighbours keeps its own measured level (plus the bias).
        calibration::RepairIsolatedPixels(work_.shadingTable, smoothed.data(), means.data(), P,
                                          g.xDpi >= 4800 ? 2 : 1, unit, repairBias);
        tableBytes = static_cast<uint32_t>(P) * 12;
    }

    uint16_t pixelStart = request.pixelStart;
    const bool read = channel.ReadRegister16(reg::kWindowStart, pixelStart);
    s_.SetPixelStart(pixelStart);
    if (!read) return false;
    calibration::ShadingCacheHeader header;
    for (int c = 0; c < 3; ++c) {
        header.afeOffset[c] = s_.Calibration().afeOffset[c];
        header.afeGain[c] = s_.Calibration().afeGain[c];
    }
    header.pixelStart = request.pixelStart;
    // A calibration whose result cannot be stored has achieved nothing:
    // every scan would then fail for want of its file. It fails with a code
    // of its own so that the user learns why.
    if (!calibration::SaveShadingCache(request.calibrationSet, header, work_.shadingTable, tableBytes)) {
        work_.cacheNotStored = true;
        return false;
    }
    return true;
}

}  // namespace xtr::calibration
