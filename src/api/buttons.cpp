// Buttons, self-test and the direct service commands.
#include "api/call_frame.h"
#include "api/library_state.h"

using xtr::api::CallFrame;
using xtr::api::Globals;
using xtr::api::Guarded;

namespace {
constexpr bool kLock = true;
constexpr bool kNoLock = false;
constexpr bool kNoFlag = false;
}  // namespace

extern "C" {

XTR_API(XTR_BOOL) InitialButton(XTR_IGNORED, XtrButtonCapability* record) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (record == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        record->flags = 2u + (Globals().foundFlag == 1 ? 1u : 0u);
        record->buttonCount = 7;
        return 1;
    });
}

XTR_API(XTR_BOOL) ReadPushButton(XTR_IGNORED, XtrButtonRecord* record) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        if (record == nullptr) return frame.Fail(XTR_STATUS_NULL_POINTER);
        return frame.Fail(XTR_STATUS_NOT_AVAILABLE);
    });
}

XTR_API(XTR_BOOL) TestScanner(XTR_IGNORED, uint8_t, uint8_t, uint8_t, uint8_t) {
    return Guarded(kLock, kNoFlag,
                   [&](CallFrame& frame) { return frame.Fail(XTR_STATUS_NOT_AVAILABLE); });
}

XTR_API(XTR_BOOL) MoveCarriage1(int32_t) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame&) -> XTR_BOOL { return 1; });
}

XTR_API(XTR_BOOL) LampControl1(uint8_t, XTR_IGNORED, XTR_IGNORED, uint32_t) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame&) -> XTR_BOOL { return 1; });
}

}  // extern "C"
