// Small helpers shared by the tests that drive the library through its
// exports: the last status, and the lines of a trace file.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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
    return ::testing::AssertionSuccess();
}

}  // namespace xtr::test
