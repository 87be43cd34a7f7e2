// The shared block on Windows: a named, page-file-backed file mapping in the
// session's namespace. The system creates it zero-filled for the first
// process that asks for it and destroys it when the last handle closes,
// including the handles of crashed processes, so the first attach always
// sees zeros. When the mapping cannot be made, the process gets a private
// zeroed block: the library still works, without sharing.
#include <windows.h>

#include <cstring>
#include <mutex>

#include "platform/shared_block.h"

namespace xtr::platform {
namespace {

constexpr DWORD kBlockSize = 4096;
constexpr wchar_t kMappingName[] = L"Local\\xtrb5152-SharedState";

struct Attachment {
    std::mutex mutex;
    SharedState* block = nullptr;
    HANDLE mapping = nullptr;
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
        if (view != nullptr) {
            state.mapping = mapping;
            state.block = static_cast<SharedState*>(view);
            return state.block;
        }
        CloseHandle(mapping);
    }
    std::memset(&state.privateBlock, 0, sizeof state.privateBlock);
    state.block = &state.privateBlock;
    return state.block;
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
    }
    state.block = nullptr;
}

}  // namespace xtr::platform
