// Paths, whole-file reads and the temporary directory on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <new>
#include <string>

#include "platform/file_owner_win32.h"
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

namespace {

// Reads the whole of `file` into `out`: a file on disk of at most
// `maxBytes`, every byte of its size.
bool ReadOpenFile(HANDLE file, std::string& out, size_t maxBytes) {
    bool ok = false;
    LARGE_INTEGER size{};
    // Only a file on disk: a pipe or device has no size to read up to.
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= out.max_size() &&
        static_cast<unsigned long long>(size.QuadPart) <= maxBytes) {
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
    return ok;
}

HANDLE OpenForReading(const char* path, DWORD access) {
    return CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool ReadWholeFile(const char* path, std::string& out, size_t maxBytes) {
    out.clear();
    if (path == nullptr) {
        return false;
    }
    HANDLE file = OpenForReading(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = ReadOpenFile(file, out, maxBytes);
    CloseHandle(file);
    if (!ok) {
        out.clear();
    }
    return ok;
}

bool ReadOwnFile(const char* path, std::string& out, size_t maxBytes, std::string& refused) {
    refused.clear();
    out.clear();
    if (path == nullptr) {
        return false;
    }
    HANDLE file = OpenForReading(path, GENERIC_READ | READ_CONTROL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Checked on the handle that is read, so the file cannot be swapped
    // between the check and the read.
    const bool ok = FileClosedToOthers(file, refused) && ReadOpenFile(file, out, maxBytes);
    CloseHandle(file);
    if (!ok) {
        out.clear();
    }
    return ok;
}

std::FILE* CreateOwnFile(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
    // target; it is then refused below.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1 || GetFileType(handle) != FILE_TYPE_DISK ||
        !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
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
