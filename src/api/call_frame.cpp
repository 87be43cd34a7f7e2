#include "api/call_frame.h"

#include "api/library_state.h"
#include "platform/clock.h"

namespace xtr::api {

namespace {
constexpr uint32_t kLockPollMs = 10;
}

CallFrame::CallFrame(bool lock, bool copyFlag) {
    if (lock) {
        // Tried every 10 ms while another call holds it. The lock is one the
        // operating system releases when its holder dies, so a process
        // killed inside a call does not block the others; `busy` only shows
        // that a locked call runs (a dead holder may leave it at 1).
        (void)Shared();
        while (!platform::TryLockCall()) platform::SleepMs(kLockPollMs);
        locked_ = true;
        platform::AtomicStore(&Shared().busy, 1);
    }
    if (copyFlag) TheScanner().TakeMotorTableFlag(Shared());
}

CallFrame::~CallFrame() {
    if (locked_) {
        platform::AtomicStore(&Shared().busy, 0);
        platform::UnlockCall();
    }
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
    TheScanner().StoreMotorTableFlag(Shared());
}

}  // namespace xtr::api
