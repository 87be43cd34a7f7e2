// A session against the virtual scanner in the front end's calling order, up
// to a warm lamp, and raw reference lines read with given AFE codes and the
// shading correction off (what the ASIC would correct).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "platform/clock.h"
#include "support/export_helpers.h"
#include "support/front_end_steps.h"
#include "xtrb5152.h"

namespace xtr::test {

constexpr uint32_t kLampSettleMs = 60000;

// FindScannerEx, InitializeScanner and the front end's warm-up of `lamp`.
inline ::testing::AssertionResult OpenWarm(const char* device, uint8_t lamp) {
    if (!FindScannerEx(0, device)) return ::testing::AssertionFailure() << "FindScannerEx " << std::hex << Status();
    if (!InitializeScanner(0)) return ::testing::AssertionFailure() << "InitializeScanner " << std::hex << Status();
    if (auto warm = WarmLamp(lamp, 400); !warm) return warm;
    // The warm-up ends on a lamp within a few per cent of its final light;
    // let it settle fully, as a front end that gives the lamp time would,
    // so that the checks below measure the calibration and not the lamp's
    // last drift.
    platform::SleepMs(kLampSettleMs);
    return ::testing::AssertionSuccess();
}

inline void Close() { (void)TerminateScanner(0); }

// Sets the scan parameters a front end would for `dpi` colour on `source`
// (0 reflective, 1 film).
inline bool SetParameters(uint16_t dpi, uint8_t sourceKind = 0, uint8_t bits = 24) {
    const ScanParameter p = Window(dpi, 4800, 4800, 4800, 480, sourceKind, bits);
    return SetScanParameter(0, &p) == 1;
}

// Reference lines as the calibration reads them: the mode of a reflective
// (source 1) or transparency (4, 8) calibration at `resolution`, the
// calibration window, the AFE codes of `codes`, shading off. `still`: every
// line from one place (the AFE passes) else a moving scan over the white
// reference; `dark`: the lamp off (the carriage at home); `wholeLine`: the
// AFE passes' window (the whole line with its optical-black pixels) instead
// of the shading window. Returns the
// window's samples, `lines` lines of 16-bit RGB, and its pixel count.
struct RawLines {
    int32_t pixels = 0;
    int32_t lines = 0;
    std::vector<uint16_t> samples;
    uint16_t Sample(int32_t line, int32_t pixel, int c) const {
        return samples[(static_cast<size_t>(line) * pixels + pixel) * 3 + c];
    }
};

inline ::testing::AssertionResult ReadReferenceLines(uint8_t source, uint16_t resolution,
                                                     const calibration::ShadingCacheHeader& codes,
                                                     int32_t lines, bool still, bool dark, RawLines& out,
                                                     bool wholeLine = false) {
    auto& s = api::TheScanner();
    const bool transparency = source != 1;
    s.SetScanSource(source);
    // Infrared is calibrated in its grey mode (read as 16-bit RGB).
    if (!s.SelectScanMode(source, source == 8 ? 16 : 48, resolution)) return ::testing::AssertionFailure() << "mode";
    (void)s.SelectCalibrationSet(source);
    // The window, side offset and calibration-scan flag come back at the end.
    auto scope = engine::ScanScope::KeepingWindow(s);
    engine::ScanGeometry g = s.Request().requestedGeometry;
    g.bitsPerPixel = 48;
    s.SetRequestedGeometry(g);
    s.SetRequestedGeometry(calibration::CalibrationGeometry(s, s.Request().requestedGeometry));
    g = s.Request().requestedGeometry;
    if (wholeLine) {
        // The AFE passes' line: every sensor pixel from the first.
        g.pixelsPerLine = g.xDpi * 41600 / 4800;
    } else if (transparency) {
        g.xStart = g.xDpi * 9600 / 4800;
        g.pixelsPerLine -= g.xDpi * 19200 / 4800;
    }
    g.yDpi = transparency ? 2400 : g.xDpi;
    g.bytesPerLine = g.pixelsPerLine * 6;
    g.lineCount = lines;
    g.lineOffsets = nullptr;
    g.lineOffsetCount = 0;
    g.geometryFlags = engine::kGeometryReflective | engine::kGeometryRealign | (still ? engine::kGeometryStillScan : 0);
    s.SetRequestedGeometry(g);
    scope.Mark(true);
    scope.HoldSideAtZero();
    bool ok = s.SetAfeOffsets(codes.afeOffset[0], codes.afeOffset[1], codes.afeOffset[2]) &&
              s.SetAfeGains(codes.afeGain[0], codes.afeGain[1], codes.afeGain[2]) &&
              s.Channel().SetRegisterBits(0x01, 5, 5, 0);
    if (ok) {
        if (dark) {
            ok = s.SelectLamp(transparency && source == 4 ? 4 : 0);
            platform::SleepMs(500);
        } else {
            // Where each calibration goes: the film carriage through output
            // B, the infrared and reflective ones by a plain move.
            ok = s.SelectLamp(source) &&
                 (source == 4 ? s.SetMotorOutputA(0, 0) && s.SetMotorOutputB(1, 0) &&
                                    s.SetMotorOutputB(1, s.Settings().CalibrationPos(1))
                              : source == 8 ? s.SetMotorOutputA(0, 0) && s.SetMotorOutputB(1, 0) &&
                                                  s.MoveCarriage(s.Settings().CalibrationPos(1))
                                            : s.SetMotorOutputA(0, 0) && s.MoveCarriage(s.Settings().CalibrationPos(0)));
        }
    }
    out.pixels = g.pixelsPerLine;
    out.lines = lines;
    out.samples.assign(static_cast<size_t>(g.pixelsPerLine) * 3 * lines, 0);
    ok = ok && s.StartScan() == xtr::engine::kStatusOk &&
         s.ReadImageBytes(reinterpret_cast<uint8_t*>(out.samples.data()), s.Request().requestedGeometry.bytesPerLine * lines) == 0 &&
         s.EndScan();
    bool home = false;
    ok = ok && s.IsAtHome(home) && (home || (s.GoHome() && s.WaitForHome(30000)));
    ok = ok && s.SelectLamp(source);
    if (!ok) return ::testing::AssertionFailure() << "reference scan failed";
    return ::testing::AssertionSuccess();
}

}  // namespace xtr::test
