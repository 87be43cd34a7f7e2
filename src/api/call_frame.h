// The discipline every export follows: the cross-process call lock, the
// copy of motorTableFlag in and out, the last status code, and no exception
// ever leaving an export.
#pragma once
#include <cstdint>
#include <exception>

#include "platform/thread_block.h"
#include "xtrb5152.h"

namespace xtr::api {

class CallFrame {
public:
    // Takes the call lock when `lock` is set (platform::TryLockCall, tried
    // every 10 ms for as long as a live holder keeps it); copies motorTableFlag from the shared block into the
    // scanner when `copyFlag` is set.
    CallFrame(bool lock, bool copyFlag);
    // Releases the lock on every path.
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // Stores `code` in lastStatus and answers 1 when it is 0, else 0.
    XTR_BOOL Finish(uint16_t code);
    // Stores `code` and answers 0.
    XTR_BOOL Fail(uint16_t code);
    // Copies the scanner's motorTableFlag back into the shared block.
    void CopyFlagOut();

private:
    // First member: the clock hears of the call before the lock is taken and
    // after it is released.
    platform::HostCall hostCall_;
    bool locked_ = false;
};

// Guarded's arguments by name.
constexpr bool kLock = true;
constexpr bool kNoLock = false;
constexpr bool kCopyFlag = true;
constexpr bool kNoFlag = false;

// Runs an export body; an exception that escapes it becomes status
// XTR_STATUS_INTERNAL and a result of 0.
template <typename Body>
XTR_BOOL Guarded(bool lock, bool copyFlag, Body&& body) noexcept {
    try {
        CallFrame frame(lock, copyFlag);
        try {
            return body(frame);
        } catch (...) {
            return frame.Fail(XTR_STATUS_INTERNAL);
        }
    } catch (...) {
        return 0;
    }
}

}  // namespace xtr::api
