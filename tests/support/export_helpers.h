// Small helpers shared by the tests that drive the library through its
// exports: the last status, the lines of a trace file, the calibration a
// front end makes when one is missing, and a scan read through to its end.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "xtrb5152.h"

namespace xtr::test {

// The library's last status, as a front end reads it.
inline uint16_t Status() {
    uint16_t s = 0xEEEE;
    EXPECT_EQ(GetScannerStatus(0, &s), 1);
    return s;
}

// The lines of a text file (a virtual scanner trace); none when it is missing.
inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a front end does after SetScanParameter: when GetCalibrationStatus
// says the scan's source and resolution have no calibration (2), run the
// calibration that makes one (reflective: kind 3 at the parameter's
// resolution, or all three reflective sets when that is not the file the
// scan uses; film: kind 2 type 1; infrared: kind 2 type 2). Every user scan
// restores its calibration at its start and does not start without it.
// `lamp` is the value last given to SetLamp (1, 4 or 8).
inline ::testing::AssertionResult EnsureCalibrated(uint8_t lamp) {
    uint8_t state = 0xEE;
    if (!GetCalibrationStatus(0, &state)) {
        return ::testing::AssertionFailure() << "GetCalibrationStatus " << std::hex << Status();
    }
    if (state == 0) return ::testing::AssertionSuccess();
    const uint8_t type = lamp == 4 ? 1 : lamp == 8 ? 2 : 0;
    const uint8_t kind = lamp == 1 ? 3 : 2;
    if (!DoCalibration(0, type, kind, 0)) {
        return ::testing::AssertionFailure() << "DoCalibration(" << int{type} << ", " << int{kind} << ") "
                                             << std::hex << Status();
    }
    // Reflective 200 and 800 dpi (and other resolutions off the standard
    // list) restore the 4800-dpi file, which only the full reflective
    // calibration makes.
    if (!GetCalibrationStatus(0, &state)) return ::testing::AssertionFailure() << "GetCalibrationStatus";
    if (state != 0 && lamp == 1 && !DoCalibration(0, 0, 2, 0)) {
        return ::testing::AssertionFailure() << "DoCalibration(0, 2) " << std::hex << Status();
    }
    // Infrared above 2400 dpi also uses the film calibration.
    if (state != 0 && lamp == 8 && !DoCalibration(0, 1, 2, 0)) {
        return ::testing::AssertionFailure() << "DoCalibration(1, 2) " << std::hex << Status();
    }
    return ::testing::AssertionSuccess();
}

// SetLamp as a front end calls it, until the lamp is warm: again while it
// answers "warming" (0xA4nn) or "motor running" (0x9601: the film carriage
// of a previous scan still returns, which the device's clock lets happen).
inline ::testing::AssertionResult LightLamp(uint8_t lamp, int passes = 400) {
    uint16_t code = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const XTR_BOOL ok = SetLamp(0, lamp);
        code = Status();
        if (ok || (!XtrStatusCallSetLampAgain(code) && code != XTR_STATUS_MOTOR_RUNNING)) break;
        if (code == XTR_STATUS_MOTOR_RUNNING) platform::SleepMs(100);
    }
    if (code != 0) return ::testing::AssertionFailure() << "SetLamp(" << int{lamp} << ") " << std::hex << code;
    return ::testing::AssertionSuccess();
}

// The scan parameters of a window at one resolution (positions and sizes in
// 1/4800 inch), the options left at 0.
inline ScanParameter WindowParameter(uint16_t dpi, uint16_t left, uint16_t top, uint16_t width,
                                     uint16_t length, uint8_t sourceKind, uint8_t bits) {
    ScanParameter p{};
    p.xResolution = p.yResolution = dpi;
    p.left = left;
    p.top = top;
    p.width = width;
    p.length = length;
    p.sourceKind = sourceKind;
    p.bitsPerPixel = bits;
    return p;
}

// The identity gamma curve (65536 entries), as SetGamma takes it.
inline std::vector<uint16_t> IdentityCurve() {
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i);
    return curve;
}

// A scan's lines as ReadScan delivered them, with GetDataStatus's sizes.
struct ScannedImage {
    uint32_t lineSize = 0;
    uint32_t lines = 0;
    std::vector<uint8_t> data;
};

// ReadScan of the scan's lines [from, to) in blocks of `perRead` lines into
// `out.data`; the scan is left running.
inline ::testing::AssertionResult ReadScanLines(ScannedImage& out, uint32_t from, uint32_t to,
                                                uint32_t perRead) {
    for (uint32_t done = from; done < to;) {
        const uint32_t n = std::min(perRead, to - done);
        if (!ReadScan(0, 0, out.data.data() + static_cast<size_t>(done) * out.lineSize, n * out.lineSize)) {
            return ::testing::AssertionFailure() << "ReadScan at line " << done << " status " << std::hex << Status();
        }
        done += n;
    }
    return ::testing::AssertionSuccess();
}

// After SetScanParameter: identity gamma, StartScanEx, every line in blocks
// of 16 as a front end reads, StopScanEx. `startStatus`: StartScanEx's
// status when it refused.
inline ::testing::AssertionResult ScanWithIdentityGamma(ScannedImage& out, uint16_t* startStatus = nullptr) {
    const std::vector<uint16_t> curve = IdentityCurve();
    if (!SetGamma(0, curve.data(), 0, 0)) return ::testing::AssertionFailure() << "SetGamma " << std::hex << Status();
    XtrDataStatus ds{};
    GetDataStatus(0, &ds);
    if (!StartScanEx(0, 0)) {
        const uint16_t code = Status();
        if (startStatus) *startStatus = code;
        StopScanEx(0, 0);
        return ::testing::AssertionFailure() << "StartScanEx " << std::hex << code;
    }
    out.lineSize = ds.lineSize;
    out.lines = ds.lines;
    out.data.assign(static_cast<size_t>(ds.lineSize) * ds.lines, 0);
    if (auto r = ReadScanLines(out, 0, out.lines, 16); !r) {
        StopScanEx(0, 0);
        return r;
    }
    if (!StopScanEx(0, 0)) return ::testing::AssertionFailure() << "StopScanEx " << std::hex << Status();
    return ::testing::AssertionSuccess();
}

}  // namespace xtr::test
