// Queries that read library state only; none takes the call lock.
#include <cstring>

#include "api/ability.h"
#include "api/call_frame.h"
#include "api/library_state.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_upload.h"
#include "engine/scan_exports.h"

using xtr::api::CallFrame;
using xtr::api::Globals;
using xtr::api::Guarded;

using xtr::api::kNoFlag;
using xtr::api::kNoLock;

extern "C" {

XTR_API(XTR_BOOL) GetScannerStatus(XTR_IGNORED, uint16_t* status) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (status == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        *status = Globals().lastStatus;
        return 1;
    });
}

XTR_API(XTR_BOOL) GetADFMode(XTR_IGNORED, uint8_t* mode) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (mode == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        *mode = 0;  // no document feeder
        return 1;
    });
}

XTR_API(XTR_BOOL) GetVeskoAPIVersion(XTR_IGNORED, uint32_t* version) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (version == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        *version = 0;
        return 1;
    });
}

XTR_API(XTR_BOOL) SetAGData(XTR_IGNORED, const XtrAgData* record) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (record == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        std::memcpy(Globals().agData, record, sizeof Globals().agData);
        return 1;
    });
}

XTR_API(XTR_BOOL) GetAGData(XTR_IGNORED, XtrAgData* record) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (record == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        // 21 words: unity gains around the five the AFE calibration keeps
        // (words 6-10); word 21 of the caller's record is left untouched.
        const uint16_t* kept = xtr::api::TheScanner().Request().agDataCopy;
        for (int w = 0; w < 21; ++w) record->words[w] = 0x1000;
        record->words[1] = 0xFFFF;
        record->words[17] = 0xFFFF;
        for (int w = 6; w <= 10; ++w) record->words[w] = kept[w];
        return 1;
    });
}

XTR_API(XTR_BOOL) GetScannerAbilitySize(XTR_IGNORED, uint16_t* size) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (size == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        *size = static_cast<uint16_t>(xtr::api::BuildAbilityList(xtr::api::TheScanner().Channel().usbSpeed).size());
        return 1;
    });
}

XTR_API(XTR_BOOL) GetScannerAbilityXp(XTR_IGNORED, uint8_t* buffer) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (buffer == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        const auto list = xtr::api::BuildAbilityList(xtr::api::TheScanner().Channel().usbSpeed);
        std::memcpy(buffer, list.data(), list.size());
        return 1;
    });
}

XTR_API(XTR_BOOL) GetDataStatus(XTR_IGNORED, XtrDataStatus* record) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (record == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        xtr::engine::FillDataStatus(xtr::api::TheScanner(), Globals(), *record);
        return 1;
    });
}

XTR_API(XTR_BOOL) GetCalibrationStatus(XTR_IGNORED, uint8_t* status) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (status == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        // Runs without the call lock: the cache files are replaced whole, so
        // a calibration running in another process never shows half a file.
        // A file counts only when the scan start would use it: the same
        // window size per set and the same checks of its values.
        const auto& g = Globals();
        const auto& scanner = xtr::api::TheScanner();
        return frame.Finish(xtr::calibration::CalibrationFileStatus(
            *status, g.currentParameter.xResolution, g.currentLamp,
            [&](uint8_t set) { return xtr::calibration::shading_upload::CalibrationWindowPixels(scanner, set); }));
    });
}

}  // extern "C"
