// The device session every command runs in: the scanner opened (and closed
// on every way out), initialised, its lamp warmed, the calibration a scan
// needs made when it is missing, and a window turned into scan parameters.
// Failures of the scanner are DeviceErrors: the status in words, exit 1.
#pragma once
#include <cstdint>
#include <string>

#include "device.h"
#include "progress.h"
#include "xtrb5152.h"

namespace xtrscan {

struct DeviceError {
    std::string message;
};

// Throws DeviceError: `what`, the last status in words and, for a status
// that comes from the profile, the profile file it was read from.
[[noreturn]] void ThrowDevice(const std::string& what);

// Holds the open scanner; closes it (and ends a scan) on every way out.
class Session {
public:
    explicit Session(Progress& progress) : progress_(progress) {}
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Names the profile in use, then FindScannerEx.
    bool Open(const std::string& device);
    void Close();
    void Scanning(bool on) { scanning_ = on; }

private:
    Progress& progress_;
    bool open_ = false;
    bool scanning_ = false;
};

// Opens `device` and finds the start position (a library without
// InitializeScanner is fine). Throws DeviceError.
void OpenAndInitialize(Session& session, const std::string& device, Progress& progress);

// Calls SetLamp until the lamp is warm; false with the status on failure.
// Waits for a carriage that is still returning (WaitForCarriage).
// `warmed` (when given) tells whether the lamp had to warm up: it was off,
// cold or another lamp was lit, so it is not the lamp an earlier
// calibration saw.
bool WarmLamp(Source source, Progress& progress, bool* warmed = nullptr);

// Shows a stage while the carriage motor runs, asking SetLamp(lamp) every
// 50 ms until it answers anything but 0x9601 (carriage motor running). False
// when the carriage still moves after 30 s; the status is then 0x9601.
bool WaitForCarriage(Progress& progress, uint8_t lamp);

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
// (it answers 0xEE02). False with a message in `error` when a calibration
// fails.
bool EnsureCalibration(Source source, const ScanParameter& parameter, bool force,
                       Progress& progress, bool& available, std::string& error,
                       const char* why = "recalibrating ");

// The scan parameters of `window` (1/4800 inch) at `dpi` both ways, for
// `source` (0 reflective, 1 the transparency unit) at `bits` per pixel.
ScanParameter WindowParameter(const Area& window, uint32_t dpi, Source source, uint32_t bits);

}  // namespace xtrscan
