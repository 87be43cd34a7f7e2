// Buttons, self-test and the direct service commands.
#include "api/call_frame.h"
#include "api/library_state.h"

using xtr::api::CallFrame;
using xtr::api::Globals;
using xtr::api::Guarded;
using xtr::api::Shared;
using xtr::api::TheScanner;

using xtr::api::kLock;
using xtr::api::kNoFlag;
using xtr::api::kNoLock;

namespace {
constexpr uint16_t kTestSelectLamp = xtr::engine::kStatusInitOutputAOnOrTestLamp;  // TestScanner 1: SelectLamp failed
constexpr uint16_t kTestLampTimer = xtr::engine::kStatusInitOutputBOffOrTestTimer;  // TestScanner 32: SetLampTimer failed
constexpr uint8_t kDefaultLampTimer = 12;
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
        uint32_t button = 0;
        const uint16_t code = TheScanner().ReadButtonCode(button, Globals().lastButton);
        frame.Finish(code);
        // A failed read is reported through the status only; the record
        // keeps what it held.
        if (code != 0) return 1;
        if (button >= 1 && button <= 7) {
            record->event = 0x80;
            record->mask = static_cast<uint8_t>(1u << (button - 1));
        } else {
            record->event = 0;
            record->mask = 0;
        }
        return 1;
    });
}

XTR_API(XTR_BOOL) TestScanner(XTR_IGNORED, uint8_t code, uint8_t selector, uint8_t useValue,
                              uint8_t value) {
    return Guarded(kLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        auto& scanner = TheScanner();
        switch (code) {
        case 0:  // feed set-up
            frame.Finish(scanner.RunFeedSetupTest());
            break;
        case 1: {  // lamp selection by the selector's low two bits
            // Selector 3 has no lamp of its own in the command's table; it
            // selects the one lamp the others leave out, the infrared lamp.
            static constexpr int32_t kLampOfSelector[4] = {0, 1, 4, 8};
            frame.Finish(0);
            if (!scanner.SelectLamp(kLampOfSelector[selector & 3])) frame.Finish(kTestSelectLamp);
            break;
        }
        case 4:  // carriage test
            frame.Finish(scanner.RunCarriageTest());
            break;
        case 5:  // nothing: the answer reflects the previous outcome
            break;
        case 32: {  // lamp timer
            int32_t lit = 0;
            const uint16_t state = scanner.GetLampState(lit);
            if (state != 0) {
                frame.Finish(state);
                break;
            }
            // GetLampState answers 0 also when register 0x03 names no lamp
            // (select set, lamp off) while the lamp reads lit: that counts
            // as no lamp lit, so lastLamp is cleared then too.
            if (lit == 0) Shared().lastLamp = 0;
            const uint8_t minutes = useValue != 0 ? value : kDefaultLampTimer;
            frame.Finish(0);
            if (!scanner.KeepLampTimer(minutes)) frame.Finish(kTestLampTimer);
            break;
        }
        default:
            frame.Finish(0);
            break;
        }
        return Globals().lastStatus == 0 ? 1 : 0;
    });
}

XTR_API(XTR_BOOL) MoveCarriage1(int32_t steps) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        // Moving the carriage under a running scan would ruin it.
        if (TheScanner().Session() != nullptr) return frame.Fail(XTR_STATUS_DIRECT_DURING_SCAN);
        // A direct command: the outcome is neither reported nor stored. It
        // takes no call lock; the channel serialises its transfers with any
        // other thread's and fails them once TerminateScanner has closed
        // the device.
        (void)TheScanner().MoveCarriage(steps);
        return 1;
    });
}

XTR_API(XTR_BOOL) LampControl1(uint8_t lamp, XTR_IGNORED, XTR_IGNORED, uint32_t on) {
    return Guarded(kNoLock, kNoFlag, [&](CallFrame& frame) -> XTR_BOOL {
        // Switching lamps under a running scan would ruin it.
        if (TheScanner().Session() != nullptr) return frame.Fail(XTR_STATUS_DIRECT_DURING_SCAN);
        // A direct command: the outcome is neither reported nor stored.
        (void)TheScanner().SelectLamp(on == 1 ? (lamp != 0 ? lamp : 1) : 0);
        return 1;
    });
}

}  // extern "C"
