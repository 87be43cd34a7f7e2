// Every test process of the Windows build gets a temporary directory of its
// own: TMP and TEMP (what GetTempPath reads, so the library's cache files
// land there) and TMPDIR (what the shared test helpers read) point at it.
// Child processes that a test starts inherit it. Removed at exit.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void SetBoth(const char* name, const std::string& value) {
    // _putenv_s updates the C runtime's copy (getenv) and the process's own
    // environment block (GetTempPath, child processes).
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}

struct IsolatedTmpdir {
    IsolatedTmpdir() {
        if (std::getenv("XTR_TEST_TMPDIR_OWNER") != nullptr) return;  // inherited from the parent test
        char base[MAX_PATH + 1];
        const DWORD length = GetTempPathA(sizeof base, base);
        if (length == 0 || length >= sizeof base) return;
        const std::string pid = std::to_string(GetCurrentProcessId());
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = std::string(base, length) + "xtr-test-" + pid + "-" +
                                    std::to_string(GetTickCount() + attempt);
            if (CreateDirectoryA(candidate.c_str(), nullptr)) {
                dir = candidate;
                break;
            }
        }
        if (dir.empty()) return;
        SetBoth("TMP", dir);
        SetBoth("TEMP", dir);
        SetBoth("TMPDIR", dir);
        SetBoth("XTR_TEST_TMPDIR_OWNER", pid);
    }
    ~IsolatedTmpdir() {
        if (dir.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

IsolatedTmpdir isolated;

}  // namespace
