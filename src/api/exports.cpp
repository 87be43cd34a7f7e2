// The lifecycle and scan exports. Each runs inside the call frame: the lock
// when it takes one, the motorTableFlag copy when it makes one, lastStatus.
#include "api/call_frame.h"
#include "api/library_state.h"
#include "calibration/calibration_exports.h"
#include "engine/scan_exports.h"
#include "platform/scan_claim.h"

using xtr::api::CallFrame;
using xtr::api::Globals;
using xtr::api::Guarded;
using xtr::api::TheScanner;

using xtr::api::kCopyFlag;
using xtr::api::kLock;
using xtr::api::kNoFlag;
using xtr::api::kNoLock;

extern "C" {

XTR_API(XTR_BOOL) FindScannerEx(XTR_IGNORED, const char* path) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        auto& g = Globals();
        if (g.foundFlag == 1) return 1;  // already found: the device is not touched
        if (path == nullptr) return frame.Fail(XTR_STATUS_OPEN_FAILED);
        auto& scanner = TheScanner();
        // A refused device is closed inside OpenDevice: nothing lingers.
        if (!scanner.Channel().OpenDevice(path)) return frame.Fail(XTR_STATUS_OPEN_FAILED);
        // Set before the bring-up: a failed bring-up still counts as found
        // until TerminateScanner.
        g.foundFlag = 1;
        return frame.Finish(scanner.FindScanner());
    });
}

XTR_API(XTR_BOOL) TerminateScanner(XTR_IGNORED) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        frame.Finish(0);
        auto& g = Globals();
        if (g.foundFlag == 1) {
            g.foundFlag = 0;
            auto& scanner = TheScanner();
            // A reader left running by an unfinished scan is stopped first;
            // a failed stop (0xFA01) is not stored. The scan ends with it:
            // a reopened scanner starts from no scan, and another process
            // may scan.
            scanner.StopReader();
            xtr::engine::AbandonScan(scanner, g);
            scanner.Channel().CloseDevice();
            // The next device is brought up afresh: its scans need their
            // parameters set again.
            g.parametersAccepted = 0;
        }
        return 1;
    });
}

XTR_API(XTR_BOOL) InitializeScanner(XTR_IGNORED) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        bool searched = false;
        const auto status =
            xtr::engine::InitializeScannerBody(TheScanner(), xtr::api::Shared(), searched);
        // Already initialized by any process: lastStatus stays as it was.
        if (!searched) return 1;
        return frame.Finish(status);
    });
}

XTR_API(XTR_BOOL) SetLamp(XTR_IGNORED, uint8_t lamp) {
    return Guarded(kLock, kCopyFlag, [&](CallFrame& frame) {
        const uint16_t code = TheScanner().RunSetLamp(lamp, Globals(), xtr::api::Shared());
        // The lamp detection always answers 0; its outcome (0xA600/0xA700)
        // is read with GetScannerStatus.
        if (lamp == 0xFF) return frame.Fail(code);
        return frame.Finish(code);
    });
}

XTR_API(XTR_BOOL) DoCalibration(XTR_IGNORED, uint8_t type, uint8_t kind, XTR_IGNORED) {
    return Guarded(kLock, kCopyFlag, [&](CallFrame& frame) -> XTR_BOOL {
        // A calibration moves the carriage and reprograms the device: never
        // under a running scan, this process's or another's.
        if (TheScanner().Session() != nullptr) return frame.Fail(XTR_STATUS_CALIBRATE_DURING_SCAN);
        if (Globals().scanningFlag == 0) {
            if (!xtr::platform::TryClaimScan()) return frame.Fail(XTR_STATUS_SCANNER_BUSY);
            xtr::platform::ReleaseScanClaim();
        }
        bool ranPass = false;
        const uint16_t status =
            xtr::calibration::DoCalibrationBody(TheScanner(), Globals(), type, kind, ranPass);
        // A failed pass leaves the shared block's flag as it was.
        if (status != 0) return frame.Fail(status);
        frame.CopyFlagOut();
        // With no pass to run, lastStatus keeps its previous value.
        return ranPass ? frame.Finish(status) : 1;
    });
}

XTR_API(XTR_BOOL) SetScanParameter(XTR_IGNORED, const ScanParameter* parameter) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) {
        if (parameter == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        return frame.Finish(xtr::engine::SetScanParameterBody(TheScanner(), Globals(), *parameter));
    });
}

XTR_API(XTR_BOOL) SetGamma(XTR_IGNORED, const uint16_t* table, uint8_t selector, XTR_IGNORED) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) {
        if (table == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        return frame.Finish(
            xtr::engine::SetGammaBody(TheScanner(), table, selector, Globals().lastStatus));
    });
}

XTR_API(XTR_BOOL) StartScanEx(XTR_IGNORED, XTR_IGNORED) {
    return Guarded(kLock, kCopyFlag, [&](CallFrame& frame) -> XTR_BOOL {
        const auto status = xtr::engine::StartScanExBody(TheScanner(), Globals());
        // The flag goes back to the shared block only after a started scan.
        if (status == 0) frame.CopyFlagOut();
        return frame.Finish(status);
    });
}

XTR_API(XTR_BOOL) ReadScan(XTR_IGNORED, XTR_IGNORED, uint8_t* buffer, uint32_t size) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) {
        if (buffer == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        return frame.Finish(xtr::engine::ReadScanBody(TheScanner(), Globals(), buffer, size));
    });
}

XTR_API(XTR_BOOL) StopScanEx(XTR_IGNORED, XTR_IGNORED) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) {
        return frame.Finish(xtr::engine::StopScanExBody(TheScanner(), Globals()));
    });
}

XTR_API(XTR_BOOL) GetTPUMode(XTR_IGNORED, uint8_t* attached) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) {
        if (attached == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        int32_t present = 0;
        const auto code = TheScanner().GetFilmUnitPresence(present);
        if (code != 0) return frame.Fail(code);
        *attached = present ? 1 : 0;
        return frame.Finish(0);
    });
}

}  // extern "C"
