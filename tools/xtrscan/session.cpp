#include "session.h"

#include "interrupt.h"
#include "library_files.h"
#include "xtrb5152_status.h"

namespace xtrscan {

// A status that comes from the profile names the profile file it was read
// from, so that a user sees which file to fix.
[[noreturn]] void ThrowDevice(const std::string& what) {
    const uint16_t status = LastStatus();
    std::string message = what + ": " + StatusWords(status);
    if (IsProfileStatus(status)) message += "; profile: " + ProfileInUse();
    throw DeviceError{message};
}

bool Session::Open(const std::string& device) {
    // Which profile drives the scanner, on every run: a profile file
    // that was passed over says so here.
    progress_.Note("profile: " + ProfileInUse());
    progress_.Stage("opening the scanner");
    open_ = true;
    return FindScannerEx(0, device.c_str()) != 0;
}

void Session::Close() {
    if (scanning_) StopScanEx(0, 0);
    scanning_ = false;
    if (open_) TerminateScanner(0);
    open_ = false;
}

WarmUpPace FrontEndPace() {
    WarmUpPace pace;
    pace.check = &CheckInterrupted;
    return pace;
}

void OpenAndInitialize(Session& session, const std::string& device, Progress& progress) {
    if (!session.Open(device)) ThrowDevice("cannot open the scanner '" + device + "'");
    CheckInterrupted();
    progress.Stage("finding the start position");
    if (!InitializeScanner(0) && LastStatus() != XTR_STATUS_NOT_AVAILABLE)
        ThrowDevice("initialization failed");
    CheckInterrupted();
}

}  // namespace xtrscan
