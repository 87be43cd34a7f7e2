// The device session every command runs in: the scanner opened (and closed
// on every way out) and initialised; its steps (lamp, calibration, window)
// are in session_steps.h. Failures of the scanner are DeviceErrors: the
// status in words, exit 1.
#pragma once
#include <cstdint>
#include <string>

#include "device.h"
#include "progress.h"
#include "session_steps.h"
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

// The front end's warm-up: the bounds of WarmUpPace, real time, and a
// signal ends the run (CheckInterrupted).
WarmUpPace FrontEndPace();

}  // namespace xtrscan
