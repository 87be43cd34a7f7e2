// Film and infrared scans share one calibration file per source, made at one
// resolution. At scan start they measure part of it again under the scan's
// own mode: the AFE offsets, for film the dark levels, and the calibration
// window's first pixel, where the stored table is then placed.
#include <algorithm>
#include <memory>
#include <new>

#include "calibration/shading_math.h"
#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

constexpr int32_t kDarkWindow = 150;
constexpr int32_t kDarkThreshold = 128;
constexpr uint32_t kLampSettleMs = 200;

// What the re-measurement changes for its own scans and puts back on every
// way out, so that a failed one does not leave the user's scan with the
// calibration window, without its side offset or running as a calibration
// scan.
class RemeasureScope {
public:
    explicit RemeasureScope(Scanner& s) : s_(s), geometry_(s.Request().requestedGeometry), side_(s.Request().sideEdgeOffset) {}
    ~RemeasureScope() {
        s_.SetRequestedGeometry(geometry_);
        s_.SetSideEdgeOffset(side_);
        s_.SetCalibrationScan(false);
        s_.FreeCalibrationBuffer();
    }
    RemeasureScope(const RemeasureScope&) = delete;
    RemeasureScope& operator=(const RemeasureScope&) = delete;

private:
    Scanner& s_;
    ScanGeometry geometry_;
    uint16_t side_;
};

// The calibration window of the current mode: two inches in, the line less
// four inches, as the film and infrared calibration measured it.
void TransparencyWindow(Scanner& s) {
    ScanGeometry g = s.Request().requestedGeometry;
    const int64_t unit = s.Settings().UnitDpi() > 0 ? s.Settings().UnitDpi() : 4800;
    g.pixelsPerLine = static_cast<int32_t>(int64_t{g.xDpi} * s.Settings().MaxPixel() / unit);
    g.xStart = static_cast<int32_t>(int64_t{g.xDpi} * 9600 / unit);
    g.pixelsPerLine -= static_cast<int32_t>(int64_t{g.xDpi} * 19200 / unit);
    s.SetRequestedGeometry(g);
}

}  // namespace

bool Scanner::RemeasureAfeOffsets() {
    request_.calibrationScan = 1;
    ScanGeometry& g = request_.requestedGeometry;
    const int32_t speed = settings_.SensorSpeed();
    const int64_t unit = settings_.UnitDpi();
    if (speed <= 0 || unit <= 0) return false;
    g.xStart = 0;
    g.xDpi = settings_.SensorDpi() / speed;
    g.pixelsPerLine = static_cast<int32_t>(int64_t{g.xDpi} * settings_.MaxPixel() / unit);
    g.bytesPerLine = static_cast<int32_t>(int64_t{g.pixelsPerLine} * g.bitsPerPixel / 8);
    g.lineOffsets = nullptr;
    g.lineOffsetCount = 0;
    g.geometryFlags |= kGeometryRealign | kGeometryStillScan;
    g.lineCount = 1;
    if (g.bytesPerLine <= 0) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(g.bytesPerLine) + 1000]());
    if (!buffer) return false;
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 0)) return false;
    if (!RunAfeOffsetPass(buffer.get(), true)) return false;
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 1)) return false;
    buffer.reset();
    if (!channel_.SetRegisterBits(reg::kMotorBit5, 0) || !channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    request_.calibrationScan = 0;
    return true;
}

bool Scanner::RemeasureDarkShading(uint8_t* buffer, uint16_t* table) {
    using namespace calibration;
    ScanGeometry& g = request_.requestedGeometry;
    if (buffer == nullptr || table == nullptr) return false;
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 0)) return false;
    g.lineCount = settings_.DarkShading(3);
    g.geometryFlags |= kGeometryStillScan;
    if (g.lineCount <= 0) {
        FillIdentityShading(table, calibration_.shadingTableWords, ShadingUnit());
        return channel_.SetRegisterBits(reg::kShadingEnable, 1);
    }
    const uint64_t bytes = uint64_t(uint32_t(g.bytesPerLine)) * uint32_t(g.lineCount);
    // Two work lines at least, and no more lines than the raw area holds.
    if (g.bytesPerLine <= 0 || bytes > calibration_.calibrationRawSize || calibration_.calibrationRawSize < 2ull * uint32_t(g.bytesPerLine)) {
        return false;
    }
    platform::SleepMs(kLampSettleMs);
    if (StartScan() != kStatusOk) return false;
    if (ReadImageBytes(buffer, static_cast<int32_t>(bytes)) != kStatusOk) {
        (void)EndScan();
        return false;
    }
    if (!EndScan()) return false;

    auto* line0 = reinterpret_cast<uint16_t*>(buffer);
    uint16_t* line1 = line0 + g.bytesPerLine / 2;
    const int32_t samples = g.bytesPerLine / 2;
    const int32_t pixels = g.pixelsPerLine;
    const bool film = request_.currentSource == kLampFilm;
    const bool pairs = request_.calibrationSet == 0 || request_.calibrationSet == 5;
    // Film dark levels stay per column, as the film calibration keeps them.
    const int32_t smooth = film ? 0 : 1;
    if (g.bitsPerPixel == 48) {
        DarkColumnMeans(line0, samples / 3, g.lineCount, g.bytesPerLine, line0, line0 + 1, line0 + 2, 3, 48);
        const int offsets = pairs ? 6 : 3;
        const int32_t count = pairs ? pixels / 2 : pixels;
        for (int k = 0; k < offsets; ++k) {
            const int32_t adjust = film ? 0 : settings_.DarkShading(k % 3) - 256;
            SmoothDarkLine(line0 + k, line1 + k, count, kDarkWindow, offsets, smooth, 0, kDarkThreshold, adjust);
        }
        for (int32_t s = 0; s < samples; ++s) table[2 * s] = line1[s];
    } else {
        DarkColumnMeans(line0, samples, g.lineCount, g.bytesPerLine, line0, nullptr, nullptr, 1, g.bitsPerPixel);
        const int32_t adjust = film ? 0 : -256;
        if (pairs) {
            for (int k = 0; k < 2; ++k) {
                SmoothDarkLine(line0 + k, line1 + k, pixels / 2, kDarkWindow, 2, smooth, 0, kDarkThreshold, adjust);
            }
        } else {
            SmoothDarkLine(line0, line1, pixels, kDarkWindow, 1, smooth, 0, kDarkThreshold, adjust);
        }
        for (int32_t s = 0; s < samples; ++s) {
            for (int c = 0; c < 3; ++c) table[2 * (3 * s + c)] = line1[s];
        }
    }
    return channel_.SetRegisterBits(reg::kShadingEnable, 1);
}

bool Scanner::RemeasureForScan(uint8_t set, uint16_t* targetTable, uint32_t targetWords) {
    if (targetTable == nullptr) return false;
    RemeasureScope scope(*this);
    ScanGeometry& g = request_.requestedGeometry;
    const bool filmGainsFlag = (g.geometryFlags & kGeometryFilmGains) != 0;
    // The measurements read 16-bit samples: a colour scan measures with 48
    // bits, anything else with 16 (an 8-bit line would be read as words).
    const int32_t scanBits = g.bitsPerPixel >= 24 ? 48 : 16;

    if (set == 9 || set == 10) {
        g.bitsPerPixel = 48;
        (void)SetCalibrationGeometry();
        if (!RemeasureAfeOffsets()) return false;
        TransparencyWindow(*this);
        request_.calibrationScan = 1;
        if (ProgramPixelWindow(g) != 1) return false;
        return true;
    }
    if (set < 5 || set > 7) return false;

    // The AFE offset pass measures the three colours of the optical black.
    if (set != 5 || filmGainsFlag) {
        g.bitsPerPixel = 48;
        (void)SetCalibrationGeometry();
        if (!RemeasureAfeOffsets()) return false;
    }
    // New offsets move the black level (a binned mode's optical black has
    // no odd pixels, whose register offset the file's offsets allowed for):
    // the file's dark levels then no longer fit and are measured again.
    if (set != 5 || filmGainsFlag) return RemeasureTransparencyDark(scanBits, targetTable, targetWords);
    (void)SetCalibrationGeometry();
    TransparencyWindow(*this);
    if (channel_.ShadowField(reg::kShadingPlacement) == 0) {
        calibration_.savedSideEdgeOffset = request_.sideEdgeOffset;
        request_.sideEdgeOffset = 0;
    }
    request_.calibrationScan = 1;
    return ProgramPixelWindow(g) == 1;
}

bool Scanner::RemeasureTransparencyDark(int32_t scanBits, uint16_t* targetTable, uint32_t targetWords) {
    if (targetTable == nullptr) return false;
    RemeasureScope scope(*this);
    ScanGeometry& g = request_.requestedGeometry;
    (void)SetCalibrationGeometry();
    TransparencyWindow(*this);
    g.bitsPerPixel = scanBits;
    g.yDpi = settings_.MotorDpi();
    g.bytesPerLine = static_cast<int32_t>(int64_t{g.pixelsPerLine} * g.bitsPerPixel / 8);
    g.lineCount = std::max(settings_.DarkShading(3), settings_.WhiteShading(3));
    // A still measurement of the window: nothing to re-align.
    g.lineOffsets = nullptr;
    g.lineOffsetCount = 0;
    if (!AllocateCalibrationBuffer()) return false;
    if (channel_.ShadowField(reg::kShadingPlacement) == 0) {
        calibration_.savedSideEdgeOffset = request_.sideEdgeOffset;
        request_.sideEdgeOffset = 0;
    }
    request_.calibrationScan = 1;
    bool home = false;
    if (!SetMotorOutputA(0, 0) || !SetMotorOutputB(1, 0) || !IsAtHome(home)) return false;
    if (!home) {
        if (!SelectLamp(kLampNone)) return false;
        platform::SleepMs(kLampSettleMs);
    }
    if (!RemeasureDarkShading(CalibrationRaw(), calibration_.shadingTable)) return false;
    if (!SelectLamp(request_.currentSource)) return false;
    const uint32_t pairs = std::min(calibration_.shadingTableWords / 2, targetWords / 2);
    for (uint32_t p = 0; p < pairs; ++p) targetTable[2 * p] = calibration_.shadingTable[2 * p];
    return true;
}

}  // namespace xtr::engine
