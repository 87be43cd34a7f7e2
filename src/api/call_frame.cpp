#include "api/call_frame.h"

#include "api/library_state.h"
#include "platform/clock.h"

namespace xtr::api {

namespace {
constexpr uint32_t kLockPollMs = 10;
}

CallFrame::CallFrame(bool lock, bool copyFlag) {
    if (lock) {
        // An atomic exchange of 1, repeated every 10 ms while the word was
        // already 1. No time limit: a holder that died leaves the lock set.
        while (platform::AtomicExchange(&Shared().busy, 1) != 0) platform::SleepMs(kLockPollMs);
        locked_ = true;
    }
    if (copyFlag) TheScanner().motorTableFlag = static_cast<int32_t>(Shared().motorTableFlag);
}

CallFrame::~CallFrame() {
    if (locked_) platform::AtomicStore(&Shared().busy, 0);
}

XTR_BOOL CallFrame::Finish(uint16_t code) {
    Globals().lastStatus = code;
    return code == 0 ? 1 : 0;
}

XTR_BOOL CallFrame::Fail(uint16_t code) {
    Globals().lastStatus = code;
    return 0;
}

void CallFrame::CopyFlagOut() {
    Shared().motorTableFlag = static_cast<uint32_t>(TheScanner().motorTableFlag);
}

}  // namespace xtr::api
