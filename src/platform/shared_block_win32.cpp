// The shared block on Windows: a named, page-file-backed file mapping in the
// session's namespace. The system creates it zero-filled for the first
// process that asks for it and destroys it when the last handle closes,
// including the handles of crashed processes, so the first attach always
// sees zeros. When the mapping cannot be made, the process gets a private
// zeroed block: the library still works, without sharing.
//
// The call lock is a named mutex in the same namespace, taken for the
// duration of a locked call. When its holder dies the system hands it to the
// next waiter as abandoned, which counts as taken: a process killed inside a
// call cannot block the others.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "platform/shared_block.h"

namespace xtr::platform {
namespace {

constexpr DWORD kBlockSize = 4096;
constexpr wchar_t kMappingName[] = L"Local\\xtrb5152-SharedState";
constexpr wchar_t kCallLockName[] = L"Local\\xtrb5152-CallLock";

struct Attachment {
    std::mutex mutex;
    SharedState* block = nullptr;
    HANDLE mapping = nullptr;
    std::atomic<HANDLE> callMutex{nullptr};
    std::atomic<bool> callHeld{false};  // between the threads of this process
    HANDLE heldMutex = nullptr;
    alignas(64) SharedState privateBlock{};
};

// Never destroyed: the library's own static objects may detach while the
// process unloads, after function-local statics would have been destroyed.
Attachment& State() {
    static Attachment* attachment = new Attachment;
    return *attachment;
}

}  // namespace

SharedState* AttachSharedState() {
    Attachment& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.block != nullptr) {
        return state.block;
    }
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kBlockSize, kMappingName);
    if (mapping != nullptr) {
        void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kBlockSize);
        HANDLE callMutex = view != nullptr ? CreateMutexW(nullptr, FALSE, kCallLockName) : nullptr;
        if (callMutex != nullptr) {
            state.mapping = mapping;
            state.block = static_cast<SharedState*>(view);
            state.callMutex.store(callMutex);
            return state.block;
        }
        if (view != nullptr) UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    std::memset(&state.privateBlock, 0, sizeof state.privateBlock);
    state.block = &state.privateBlock;
    LogLine("shared block: the named mapping cannot be made; this process works alone, "
            "without the lock that keeps calls of other processes apart");
    return state.block;
}

bool SharedStateIsShared() {
    (void)AttachSharedState();
    Attachment& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.mapping != nullptr;
}

bool TryLockCall() {
    (void)AttachSharedState();
    Attachment& state = State();
    bool expected = false;
    if (!state.callHeld.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return false;
    }
    HANDLE callMutex = state.callMutex.load();
    if (callMutex != nullptr) {
        const DWORD result = WaitForSingleObject(callMutex, 0);
        // WAIT_ABANDONED: the previous holder died holding it; we own it now.
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
            state.callHeld.store(false, std::memory_order_release);
            return false;
        }
    }
    state.heldMutex = callMutex;
    return true;
}

void UnlockCall() {
    Attachment& state = State();
    if (state.heldMutex != nullptr) ReleaseMutex(state.heldMutex);
    state.heldMutex = nullptr;
    state.callHeld.store(false, std::memory_order_release);
}

void DetachSharedState() {
    Attachment& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.block == nullptr) {
        return;
    }
    if (state.mapping != nullptr) {
        UnmapViewOfFile(state.block);
        CloseHandle(state.mapping);
        state.mapping = nullptr;
        if (!state.callHeld.load() && state.callMutex.load() != nullptr) {
            CloseHandle(state.callMutex.exchange(nullptr));
        }
    }
    state.block = nullptr;
}

}  // namespace xtr::platform
