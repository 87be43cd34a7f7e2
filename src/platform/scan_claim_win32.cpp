// The scan claim on Windows: "SharedState.scan" in the temporary directory
// opened without sharing for as long as the scan runs (the system closes the
// handle when the process dies), plus a flag between the threads of this
// process.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/paths.h"
#include "platform/scan_claim.h"

namespace xtr::platform {
namespace {

std::atomic<bool> claimed{false};
HANDLE claimHandle = INVALID_HANDLE_VALUE;  // written only by the holder of `claimed`

}  // namespace

bool TryClaimScan() {
    bool expected = false;
    if (!claimed.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    const std::string directory = TempDirectory();
    if (directory.empty()) return true;  // no shared directory: this process's claim alone
    const std::string path = directory + "SharedState.scan";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) {
            claimed.store(false, std::memory_order_release);
            return false;  // another process's scan holds it
        }
        return true;
    }
    claimHandle = h;
    return true;
}

void ReleaseScanClaim() {
    if (!claimed.load(std::memory_order_acquire)) return;
    if (claimHandle != INVALID_HANDLE_VALUE) CloseHandle(claimHandle);
    claimHandle = INVALID_HANDLE_VALUE;
    claimed.store(false, std::memory_order_release);
}

}  // namespace xtr::platform
