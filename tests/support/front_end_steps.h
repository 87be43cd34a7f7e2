// The front end's session steps, taken from its kit (tools/xtrscan,
// session_steps.h) by the tests that drive the library through its exports
// in the front end's calling order: the lamp lit until warm, the calibration
// a scan needs made when it is missing, a window turned into scan
// parameters. The tests wait on the library's clock (a virtual scanner's
// time) where the front end waits in real time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "progress.h"
#include "session_steps.h"
#include "support/export_helpers.h"
#include "xtrb5152.h"

namespace xtr::test {

// The source of a SetLamp lamp value (1 reflective, 4 film, 8 infrared).
inline xtrscan::Source SourceOfLamp(uint8_t lamp) {
    return lamp == 4 ? xtrscan::Source::Film : lamp == 8 ? xtrscan::Source::Infrared : xtrscan::Source::Reflective;
}

// SetLamp until the lamp is warm, at most `passes` calls, waiting for a
// carriage that still returns from an earlier scan.
inline ::testing::AssertionResult WarmLamp(uint8_t lamp, int passes = 400) {
    xtrscan::Progress quiet(true, false);
    xtrscan::WarmUpPace pace;
    pace.passes = passes;
    pace.sleepMs = &platform::SleepMs;
    if (xtrscan::WarmLamp(SourceOfLamp(lamp), quiet, nullptr, pace)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "SetLamp(" << int{lamp} << ") " << std::hex << Status();
}

// After SetScanParameter(`parameter`): the calibration the scan restores,
// made when it is missing (and the parameter set again after it).
inline ::testing::AssertionResult EnsureCalibration(uint8_t lamp, const ScanParameter& parameter) {
    xtrscan::Progress quiet(true, false);
    bool available = true;
    std::string error;
    if (!xtrscan::EnsureCalibration(SourceOfLamp(lamp), parameter, false, quiet, available, error)) {
        return ::testing::AssertionFailure() << error;
    }
    if (!available) return ::testing::AssertionFailure() << "the library cannot calibrate";
    return ::testing::AssertionSuccess();
}

// The scan parameters of a window (positions and sizes in 1/4800 inch) at
// `dpi` both ways; `sourceKind` 0 reflective, 1 the transparency unit.
inline ScanParameter Window(uint16_t dpi, uint16_t left, uint16_t top, uint16_t width, uint16_t length,
                            uint8_t sourceKind, uint8_t bits) {
    return xtrscan::WindowParameter(xtrscan::Area{left, top, width, length}, dpi,
                                    sourceKind == 0 ? xtrscan::Source::Reflective : xtrscan::Source::Film, bits);
}

}  // namespace xtr::test
