// A second process for the Windows process tests: attaches to the shared
// block, and takes the call lock the way every locked export does.
//   xtr_windows_lock_holder write VALUE READY      writes VALUE into
//       leadEdgeOffset, sets event READY, exits 0
//   xtr_windows_lock_holder read                   exits with leadEdgeOffset
//   xtr_windows_lock_holder hold READY RELEASE     takes the call lock, sets
//       READY, holds the lock until event RELEASE is set (or it is killed)
//   xtr_windows_lock_holder claim READY RELEASE    claims the scan as a scan
//       start does (exit 4 when refused), sets READY, holds the claim until
//       RELEASE is set (or it is killed)
//   xtr_windows_lock_holder tryclaim               exits 0 when it could claim
//       the scan (and lets it go), 5 when another scan holds it
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "api/call_frame.h"
#include "platform/scan_claim.h"
#include "platform/shared_block.h"

namespace {

bool Set(const char* name) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return false;
    const bool ok = SetEvent(event) != 0;
    CloseHandle(event);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace xtr;
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        platform::SharedState* block = platform::AttachSharedState();
        block->leadEdgeOffset = static_cast<uint16_t>(std::atoi(argv[2]));
        return Set(argv[3]) ? 0 : 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
        return platform::AttachSharedState()->leadEdgeOffset;
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
        HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
        if (release == nullptr) return 2;
        api::CallFrame frame(/*lock=*/true, /*copyFlag=*/false);
        if (!Set(argv[2])) return 3;
        WaitForSingleObject(release, 120000);  // a watchdog, should the test die
        CloseHandle(release);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "claim") == 0) {
        HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
        if (release == nullptr) return 2;
        if (!platform::TryClaimScan()) return 4;
        if (!Set(argv[2])) return 3;
        WaitForSingleObject(release, 120000);
        CloseHandle(release);
        platform::ReleaseScanClaim();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "tryclaim") == 0) {
        if (!platform::TryClaimScan()) return 5;
        platform::ReleaseScanClaim();
        return 0;
    }
    return 1;
}
