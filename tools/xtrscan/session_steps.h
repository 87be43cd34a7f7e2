// The steps of a device session that every scan takes, through the
// library's exports only: the lamp lit and warm (waiting for a carriage
// that still returns), the calibration a scan needs made when it is
// missing, a window turned into scan parameters. Portable: the library's
// tests on every platform take these steps from here too.
#pragma once
#include <cstdint>
#include <string>

#include "device.h"
#include "progress.h"
#include "xtrb5152.h"

namespace xtrscan {

// How the warm-up waits: at most `passes` SetLamp calls, and for a
// returning carriage in real time (the front end), or through `sleepMs`
// (a caller on the library's clock, which a virtual scanner keeps).
// `check` runs before every call (the front end's ends the run on a signal).
struct WarmUpPace {
    int passes = 5000;
    void (*sleepMs)(uint32_t) = nullptr;
    void (*check)() = nullptr;
};

// Calls SetLamp until the lamp is warm; false with the status on failure.
// Waits for a carriage that is still returning (WaitForCarriage).
// `warmed` (when given) tells whether the lamp had to warm up: it was off,
// cold or another lamp was lit, so it is not the lamp an earlier
// calibration saw.
bool WarmLamp(Source source, Progress& progress, bool* warmed = nullptr, const WarmUpPace& pace = {});

// Shows a stage while the carriage motor runs, asking SetLamp(lamp) every
// 50 ms until it answers anything but XTR_STATUS_MOTOR_RUNNING. False when
// the carriage still moves after 30 s; the status is then that code.
bool WaitForCarriage(Progress& progress, uint8_t lamp, const WarmUpPace& pace = {});

// Whether the scanner keeps a calibration of its own for reflective scans
// at `dpi` (50 to 1200 on the standard list, 2400, 4800); others restore
// the 4800-dpi one.
bool IsStandardResolution(uint32_t dpi);

// Asks GetCalibrationStatus for the current lamp and parameter and runs the
// calibration when there is none (or always, with `force`; `why` names the
// reason in the progress): the reflective set of the scan's resolution (and
// all three reflective sets for a resolution off the standard list), the
// film set, or the infrared set (and the film set, which infrared above
// 2400 dpi uses too). The scan parameter must be set; it is set again after
// a calibration. `available` turns false when the library cannot calibrate
// (it answers XTR_STATUS_NOT_AVAILABLE). False with a message in `error` when a calibration
// fails; `whyNotStored` (when given) adds why the calibration files cannot
// be stored to a calibration that answered XTR_STATUS_CALIBRATION_NOT_STORED.
bool EnsureCalibration(Source source, const ScanParameter& parameter, bool force,
                       Progress& progress, bool& available, std::string& error,
                       const char* why = "recalibrating ", std::string (*whyNotStored)() = nullptr);

// The scan parameters of `window` (1/4800 inch) at `dpi` both ways, for
// `source` (source kind 0 reflective, 1 the transparency unit) at `bits`
// per pixel, the options left at 0.
ScanParameter WindowParameter(const Area& window, uint32_t dpi, Source source, uint32_t bits);

}  // namespace xtrscan
