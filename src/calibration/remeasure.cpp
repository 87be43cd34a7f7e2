// Film and infrared scans share one calibration file per source, made at one
// resolution. At scan start they measure part of it again under the scan's
// own mode: the AFE offsets, for film the dark levels, and the calibration
// window's first pixel, where the stored table is then placed.
#include <algorithm>
#include <memory>
#include <new>

#include "calibration/calibration.h"
#include "calibration/shading_math.h"
#include "platform/clock.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace {

constexpr int32_t kDarkWindow = 150;
constexpr int32_t kDarkThreshold = 128;
constexpr uint32_t kRemeasureSettleMs = 200;

// The calibration window of the current mode: two inches in, the line less
// four inches, as the film and infrared calibration measured it.
void TransparencyWindow(Scanner& s) {
    ScanWindow w = WindowOf(s.Request().requestedGeometry);
    const int64_t unit = s.Settings().UnitDpi() > 0 ? s.Settings().UnitDpi() : 4800;
    w.pixelsPerLine = static_cast<int32_t>(int64_t{w.xDpi} * s.Settings().MaxPixel() / unit);
    w.xStart = TransparencyWindowStart(w.xDpi, unit);
    w.pixelsPerLine -= TransparencyWindowTrim(w.xDpi, unit);
    s.SetRequestedGeometry(MakeScanGeometry(w));
}

}  // namespace

// (The scope of a re-measurement, a PassScope, puts back what it changes on
// every way out, so that a failed one does not leave the user's scan with the
// calibration window, without its side offset or running as a calibration
// scan.)

bool Calibration::RemeasureAfeOffsets(ScanScope& scope) {
    scope.Mark(true);
    const profile::ProfileSettings& settings = s_.Settings();
    device::UsbChannel& channel = s_.Channel();
    const int32_t speed = settings.SensorSpeed();
    const int64_t unit = settings.UnitDpi();
    if (speed <= 0 || unit <= 0) return false;
    EditWindow([&](ScanWindow& g) {
        g.xStart = 0;
        g.xDpi = settings.SensorDpi() / speed;
        g.pixelsPerLine = static_cast<int32_t>(int64_t{g.xDpi} * settings.MaxPixel() / unit);
        g.lineOffsets = nullptr;
        g.lineOffsetCount = 0;
        g.geometryFlags |= kGeometryRealign | kGeometryStillScan;
        g.lineCount = 1;
    });
    const ScanGeometry& g = Geometry();
    if (g.bytesPerLine <= 0) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(g.bytesPerLine) + 1000]());
    if (!buffer) return false;
    if (!channel.SetRegisterBits(reg::kShadingEnable, 0)) return false;
    if (!RunAfeOffsetPass(buffer.get(), true)) return false;
    if (!channel.SetRegisterBits(reg::kShadingEnable, 1)) return false;
    buffer.reset();
    if (!channel.SetRegisterBits(reg::kMotorBit5, 0) || !channel.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    scope.Mark(false);
    return true;
}

bool Calibration::RemeasureDarkShading(uint8_t* buffer, uint16_t* table) {
    const profile::ProfileSettings& settings = s_.Settings();
    device::UsbChannel& channel = s_.Channel();
    const ScanGeometry& g = Geometry();
    if (buffer == nullptr || table == nullptr) return false;
    if (!channel.SetRegisterBits(reg::kShadingEnable, 0)) return false;
    EditWindow([&](ScanWindow& e) {
        e.lineCount = settings.DarkShading(3);
        e.geometryFlags |= kGeometryStillScan;
    });
    if (g.lineCount <= 0) {
        FillIdentityShading(table, work_.shadingTableWords, ShadingUnit(s_));
        return channel.SetRegisterBits(reg::kShadingEnable, 1);
    }
    const uint64_t bytes = uint64_t(uint32_t(g.bytesPerLine)) * uint32_t(g.lineCount);
    // Two work lines at least, and no more lines than the raw area holds.
    if (g.bytesPerLine <= 0 || bytes > work_.calibrationRawSize || work_.calibrationRawSize < 2ull * uint32_t(g.bytesPerLine)) {
        return false;
    }
    platform::SleepMs(kRemeasureSettleMs);
    if (s_.StartScan() != kStatusOk) return false;
    if (s_.ReadImageBytes(buffer, static_cast<int32_t>(bytes)) != kStatusOk) {
        (void)s_.EndScan();
        return false;
    }
    if (!s_.EndScan()) return false;

    auto* line0 = reinterpret_cast<uint16_t*>(buffer);
    uint16_t* line1 = line0 + g.bytesPerLine / 2;
    const int32_t samples = g.bytesPerLine / 2;
    const int32_t pixels = g.pixelsPerLine;
    const bool film = s_.Request().currentSource == kLampFilm;
    const bool pairs = s_.Request().calibrationSet == 0 || s_.Request().calibrationSet == 5;
    // Film dark levels stay per column, as the film calibration keeps them.
    const int32_t smooth = film ? 0 : 1;
    if (g.bitsPerPixel == 48) {
        DarkColumnMeans(line0, samples / 3, g.lineCount, g.bytesPerLine, line0, line0 + 1, line0 + 2, 3, 48);
        const int offsets = pairs ? 6 : 3;
        const int32_t count = pairs ? pixels / 2 : pixels;
        for (int k = 0; k < offsets; ++k) {
            const int32_t adjust = film ? 0 : settings.DarkShading(k % 3) - 256;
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
    return channel.SetRegisterBits(reg::kShadingEnable, 1);
}

bool Calibration::RemeasureForScan(uint8_t set, uint16_t* targetTable, uint32_t targetWords) {
    if (targetTable == nullptr) return false;
    PassScope scope(*this);
    const ScanGeometry& g = Geometry();
    const bool filmGainsFlag = (g.geometryFlags & kGeometryFilmGains) != 0;
    // The measurements read 16-bit samples: a colour scan measures with 48
    // bits, anything else with 16 (an 8-bit line would be read as words).
    const int32_t scanBits = g.bitsPerPixel >= 24 ? 48 : 16;

    if (set == 9 || set == 10) {
        EditWindow([](ScanWindow& e) { e.bitsPerPixel = 48; });
        SetCalibrationGeometry();
        if (!RemeasureAfeOffsets(scope.scan)) return false;
        TransparencyWindow(s_);
        scope.scan.Mark(true);
        if (s_.ProgramPixelWindow(g) != 1) return false;
        return true;
    }
    if (set < 5 || set > 7) return false;

    // The AFE offset pass measures the three colours of the optical black.
    if (set != 5 || filmGainsFlag) {
        EditWindow([](ScanWindow& e) { e.bitsPerPixel = 48; });
        SetCalibrationGeometry();
        if (!RemeasureAfeOffsets(scope.scan)) return false;
    }
    // New offsets move the black level (a binned mode's optical black has
    // no odd pixels, whose register offset the file's offsets allowed for):
    // the file's dark levels then no longer fit and are measured again.
    if (set != 5 || filmGainsFlag) return RemeasureTransparencyDark(scanBits, targetTable, targetWords);
    SetCalibrationGeometry();
    TransparencyWindow(s_);
    if (s_.Channel().ShadowField(reg::kShadingPlacement) == 0) scope.scan.HoldSideAtZero();
    scope.scan.Mark(true);
    return s_.ProgramPixelWindow(g) == 1;
}

bool Calibration::RemeasureTransparencyDark(int32_t scanBits, uint16_t* targetTable, uint32_t targetWords) {
    if (targetTable == nullptr) return false;
    PassScope scope(*this);
    const profile::ProfileSettings& settings = s_.Settings();
    SetCalibrationGeometry();
    TransparencyWindow(s_);
    EditWindow([&](ScanWindow& g) {
        g.bitsPerPixel = scanBits;
        g.yDpi = settings.MotorDpi();
        g.lineCount = std::max(settings.DarkShading(3), settings.WhiteShading(3));
        // A still measurement of the window: nothing to re-align.
        g.lineOffsets = nullptr;
        g.lineOffsetCount = 0;
    });
    if (!AllocateCalibrationBuffer()) return false;
    if (s_.Channel().ShadowField(reg::kShadingPlacement) == 0) scope.scan.HoldSideAtZero();
    scope.scan.Mark(true);
    bool home = false;
    if (!s_.SetMotorOutputA(0, 0) || !s_.SetMotorOutputB(1, 0) || !s_.IsAtHome(home)) return false;
    if (!home) {
        if (!s_.SelectLamp(kLampNone)) return false;
        platform::SleepMs(kRemeasureSettleMs);
    }
    if (!RemeasureDarkShading(CalibrationRaw(), work_.shadingTable)) return false;
    if (!s_.SelectLamp(s_.Request().currentSource)) return false;
    const uint32_t pairs = std::min(work_.shadingTableWords / 2, targetWords / 2);
    for (uint32_t p = 0; p < pairs; ++p) targetTable[2 * p] = work_.shadingTable[2 * p];
    return true;
}

}  // namespace xtr::calibration
