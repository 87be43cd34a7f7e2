// Paths, whole-file reads and the temporary directory on Windows.
#include <windows.h>

#include <new>
#include <string>

#include "platform/paths.h"

namespace xtr::platform {

char PathSeparator() {
    return '\\';
}

bool CurrentDirectory(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0 || size > MAXDWORD) {
        return false;
    }
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
    // A result of `size` or more is the length the path would need.
    return length != 0 && length < size;
}

bool ReadWholeFile(const char* path, std::string& out) {
    out.clear();
    if (path == nullptr) {
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= out.max_size()) {
        try {
            out.resize(static_cast<size_t>(size.QuadPart));
            ok = true;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        size_t done = 0;
        while (ok && done < out.size()) {
            const size_t left = out.size() - done;
            const DWORD want = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
            DWORD got = 0;
            if (!ReadFile(file, out.data() + done, want, &got, nullptr) || got == 0) {
                ok = false;  // fewer bytes than the file's size
            }
            done += got;
        }
    }
    CloseHandle(file);
    if (!ok) {
        out.clear();
    }
    return ok;
}

void LogLine(const std::string& line) {
    char path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableA("XTR_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return;
    }
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string text =
        "xtrb5152[" + std::to_string(GetCurrentProcessId()) + "]: " + line + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string TempDirectory() {
    char buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) {
        return {};
    }
    std::string path(buffer, length);
    if (path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path;
}

}  // namespace xtr::platform
