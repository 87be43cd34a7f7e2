// Private, atomic file replacement on Windows.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/private_file.h"

namespace xtr::platform {

bool ReplaceFilePrivately(const std::string& path, const void* data, size_t size) {
    if (path.empty() || (data == nullptr && size != 0)) return false;
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    // Process id and counter keep names apart: the first call in process 1234 for "a.bin" writes
    // "a.bin.1234.0.tmp".
    std::snprintf(suffix, sizeof suffix, ".%lu.%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter.fetch_add(1));
    const std::string temporary = path + suffix;
    // CREATE_NEW fails on an existing name, links included; the temporary
    // directory is the user's own.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large data goes in pieces: 0x50000000 bytes become
        // 0x40000000 and then 0x10000000.
        const DWORD chunk = static_cast<DWORD>(size - done > 0x40000000 ? 0x40000000 : size - done);
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        done += written;
    }
    // Flushed before the move, so that the target name does not come to stand for data not yet on
    // disk.
    if (ok && !FlushFileBuffers(file)) ok = false;
    // The handle shares nothing, so it must be closed before the file can be moved or deleted.
    if (!CloseHandle(file)) ok = false;
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

}  // namespace xtr::platform
