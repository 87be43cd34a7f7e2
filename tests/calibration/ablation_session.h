// Raw reflective lines for the calibration ablation: read with given AFE
// codes and the shading correction off, from the white sheet, the start
// strip, the housing at home with the lamp off (after a chosen wait), or a
// still line of the white sheet; and the arithmetic that applies a shading
// table to them the way the ASIC does.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calibration_session.h"
#include "platform/clock.h"

namespace xtr::test::ablation {

enum class Target {
    WhiteSheet,  // moving scan over the white reference from "CalibrationPos" 0
    Strip,       // moving scan over the start strip (reflectance 0.85)
    Dark,        // still lines at home, lamp off
    StillWhite,  // still lines at "CalibrationPos" 0, lamp on (the AFE passes)
};

struct ReadRequest {
    Target target = Target::WhiteSheet;
    uint16_t resolution = 4800;  // mode of a reflective calibration
    calibration::ShadingCacheHeader codes;
    int32_t lines = 1;
    bool wholeLine = false;  // the AFE passes' window (with optical black)
    // Dark: how the lamp goes off. The driver's lamp switch waits 500 ms
    // after switching off; `directLampOff` writes the lamp bit alone, so
    // that only `darkWaitMs` lies between the switch-off and the scan.
    bool directLampOff = false;
    uint32_t darkWaitMs = 200;
};

// Where the strip read starts the carriage. A 4800-dpi moving read's first
// line lies about 200 units further (ramp and feed), the blue rows see it
// there and the red rows up to 200 beyond: 32 lines span about 1746 to 1978,
// between the white sheet's end (1700) and the mark (2017).
constexpr int32_t kStripPosition = 1545;

inline ::testing::AssertionResult ReadRaw(const ReadRequest& r, RawLines& out) {
    auto& s = api::TheScanner();
    s.SetScanSource(1);
    if (!s.SelectScanMode(1, 48, r.resolution)) return ::testing::AssertionFailure() << "mode";
    (void)s.SelectCalibrationSet(1);
    // The window, side offset and calibration-scan flag come back at the end.
    auto scope = engine::ScanScope::KeepingWindow(s);
    engine::ScanGeometry g = s.Request().requestedGeometry;
    g.bitsPerPixel = 48;
    s.SetRequestedGeometry(g);
    s.SetRequestedGeometry(calibration::CalibrationGeometry(s, s.Request().requestedGeometry));
    g = s.Request().requestedGeometry;
    if (r.wholeLine) g.pixelsPerLine = g.xDpi * 41600 / 4800;
    g.yDpi = g.xDpi;
    g.bytesPerLine = g.pixelsPerLine * 6;
    g.lineCount = r.lines;
    g.lineOffsets = nullptr;
    g.lineOffsetCount = 0;
    const bool still = r.target == Target::Dark || r.target == Target::StillWhite;
    g.geometryFlags = engine::kGeometryReflective | engine::kGeometryRealign | (still ? engine::kGeometryStillScan : 0);
    s.SetRequestedGeometry(g);
    scope.Mark(true);
    scope.HoldSideAtZero();
    bool ok = s.SetAfeOffsets(r.codes.afeOffset[0], r.codes.afeOffset[1], r.codes.afeOffset[2]) &&
              s.SetAfeGains(r.codes.afeGain[0], r.codes.afeGain[1], r.codes.afeGain[2]) &&
              s.Channel().SetRegisterBits(0x01, 5, 5, 0);
    bool home = false;
    ok = ok && s.IsAtHome(home) && (home || (s.GoHome() && s.WaitForHome(30000)));
    if (ok) {
        if (r.target == Target::Dark) {
            // The lamp was lit until now: switched off, then the wait.
            ok = r.directLampOff ? s.Channel().SetRegisterBits(0x03, 4, 4, 0) == 1 : s.SelectLamp(0) == 1;
            if (r.darkWaitMs) platform::SleepMs(r.darkWaitMs);
        } else {
            const int32_t position = r.target == Target::Strip ? kStripPosition : s.Settings().CalibrationPos(0);
            ok = s.SelectLamp(1) && s.SetMotorOutputA(0, 0) && s.MoveCarriage(position);
        }
    }
    out.pixels = g.pixelsPerLine;
    out.lines = r.lines;
    out.samples.assign(static_cast<size_t>(g.pixelsPerLine) * 3 * r.lines, 0);
    ok = ok && s.StartScan() == xtr::engine::kStatusOk &&
         s.ReadImageBytes(reinterpret_cast<uint8_t*>(out.samples.data()), s.Request().requestedGeometry.bytesPerLine * r.lines) == 0 && s.EndScan();
    ok = ok && s.IsAtHome(home) && (home || (s.GoHome() && s.WaitForHome(30000)));
    ok = ok && s.SelectLamp(1);
    if (!ok) return ::testing::AssertionFailure() << "reference read failed";
    return ::testing::AssertionSuccess();
}

// Column means of `raw` corrected by `table` (six words a pixel: dark and
// coefficient of red, green, blue) the way the ASIC corrects each sample:
// v = min(max(raw - dark, 0) * coefficient / unit, 65535). Table pixel
// i - shift corrects raw pixel i (shift 0: the table where it belongs).
// Result: [channel][pixel]; pixels without a table pixel get -1.
inline std::vector<std::vector<double>> CorrectedColumnMeans(const RawLines& raw, const std::vector<uint16_t>& table,
                                                             uint32_t unit, int32_t shift = 0) {
    std::vector<std::vector<double>> means(3, std::vector<double>(static_cast<size_t>(raw.pixels), 0.0));
    const int32_t tablePixels = static_cast<int32_t>(table.size() / 6);
    for (int32_t i = 0; i < raw.pixels; ++i) {
        const int32_t t = i - shift;
        for (int q = 0; q < 3; ++q) {
            if (t < 0 || t >= tablePixels) {
                means[q][static_cast<size_t>(i)] = -1;
                continue;
            }
            const double dark = table[static_cast<size_t>(t) * 6 + 2 * q];
            const double coefficient = table[static_cast<size_t>(t) * 6 + 2 * q + 1];
            double sum = 0;
            for (int32_t line = 0; line < raw.lines; ++line) {
                const double v = std::max(raw.Sample(line, i, q) - dark, 0.0) * coefficient / unit;
                sum += std::min(std::floor(v), 65535.0);
            }
            means[q][static_cast<size_t>(i)] = sum / raw.lines;
        }
    }
    return means;
}

}  // namespace xtr::test::ablation
