// WorkerThread on the Windows thread API: CreateThread, GetExitCodeThread
// (which itself answers STILL_ACTIVE, 259, while the thread runs) and
// WaitForSingleObject.
#include <windows.h>

#include "platform/clock.h"
#include "platform/thread.h"

namespace xtr::platform {

struct WorkerThread::State {
    HANDLE handle = nullptr;
    Entry entry = nullptr;
    void* argument = nullptr;
    // Exit code kept after Wait closed the handle.
    uint32_t lastExitCode = 0;

    // Set by the worker once it runs (after its first clock read).
    volatile LONG running = 0;
    // Set by the worker when its entry has returned: the thread then only
    // leaves this function. Its exit code stays STILL_ACTIVE until the
    // system has ended it, which under the loader lock (a DLL's unload)
    // cannot happen.
    volatile LONG returned = 0;

    static DWORD WINAPI Main(LPVOID parameter) {
        auto* state = static_cast<State*>(parameter);
        // One read of the library's clock before the creator goes on: a
        // device clock that schedules the threads using it (the virtual
        // scanner's) counts this thread from its first moment.
        (void)TickCount();
        InterlockedExchange(&state->running, 1);
        const auto code = static_cast<DWORD>(state->entry(state->argument));
        InterlockedExchange(&state->returned, 1);
        return code;
    }
};

WorkerThread::WorkerThread() : state_(std::make_unique<State>()) {}

WorkerThread::~WorkerThread() {
    Wait();
}

bool WorkerThread::Start(Entry entry, void* argument) {
    if (entry == nullptr || state_->handle != nullptr) {
        return false;
    }
    state_->entry = entry;
    state_->argument = argument;
    InterlockedExchange(&state_->running, 0);
    InterlockedExchange(&state_->returned, 0);
    state_->handle = CreateThread(nullptr, 0, State::Main, state_.get(), 0, nullptr);
    state_->lastExitCode = state_->handle != nullptr ? kThreadStillActive : 0;
    if (state_->handle == nullptr) return false;
    while (InterlockedCompareExchange(&state_->running, 0, 0) == 0) SwitchToThread();
    return true;
}

uint32_t WorkerThread::ExitCode() const {
    if (state_->handle == nullptr) {
        return state_->lastExitCode;
    }
    DWORD code = 0;
    if (!GetExitCodeThread(state_->handle, &code)) {
        return 0;
    }
    return static_cast<uint32_t>(code);
}

bool WorkerThread::Wait() {
    if (state_->handle == nullptr) {
        return false;
    }
    WaitForSingleObject(state_->handle, INFINITE);
    DWORD code = 0;
    state_->lastExitCode = GetExitCodeThread(state_->handle, &code) ? static_cast<uint32_t>(code) : 0;
    CloseHandle(state_->handle);
    state_->handle = nullptr;
    return true;
}

bool WorkerThread::Started() const {
    return state_->handle != nullptr;
}

bool WorkerThread::AwaitReturn(uint32_t realMs) {
    if (state_->handle == nullptr) return true;
    const ULONGLONG until = GetTickCount64() + realMs;
    while (InterlockedCompareExchange(&state_->returned, 0, 0) == 0) {
        // Also ended without returning (ended by the system).
        if (WaitForSingleObject(state_->handle, 1) == WAIT_OBJECT_0) return true;
        if (GetTickCount64() >= until) return false;
    }
    return true;
}

void WorkerThread::Release() {
    if (state_->handle == nullptr) return;
    CloseHandle(state_->handle);
    state_->handle = nullptr;
    state_->lastExitCode = 0;
}

}  // namespace xtr::platform
