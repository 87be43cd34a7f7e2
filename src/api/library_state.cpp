#include "api/library_state.h"

#include "api/unload.h"
#include "calibration/calibration.h"
#include "platform/scan_claim.h"
#include "platform/thread_block.h"

namespace xtr::api {

namespace {

// How long the unload of the Windows DLL waits for a running reader to
// notice the stop request, in real time.
constexpr uint32_t kUnloadWaitMs = 5000;

// One object for the whole process state so that construction and
// destruction happen in a fixed order. The shared block is attached at its
// first use (the first export that needs it) and detached after the scanner
// is gone: members are destroyed in reverse order, and the Scanner's
// destructor closes the device.
struct LibraryState {
    struct Detach {
        ~Detach() { platform::DetachSharedState(); }
    } detach;
    engine::LibraryGlobals globals;
    engine::Scanner scanner;
    // The calibration part, attached to the scanner as it is built and
    // detached before the scanner goes.
    calibration::Calibration calibration{scanner};

    // A scan still running at unload (the front end unloads or exits
    // without StopScanEx): the reader is told to stop and joined before the
    // scanner it reads for goes.
    // The scan claim goes with it: a process that goes on without the
    // library must not keep other processes from scanning.
    ~LibraryState() {
        (void)scanner.StopReader();
        platform::ReleaseScanClaim();
    }
};

// Constructed at library load, before any export can run; destroyed at
// unload unless the unload left it to the system (see PrepareUnload).
LibraryState* const state = new LibraryState;
bool keepState = false;
struct Owner {
    ~Owner() {
        if (!keepState) delete state;
    }
} owner;

}  // namespace

engine::LibraryGlobals& Globals() { return state->globals; }
engine::Scanner& TheScanner() { return state->scanner; }
platform::SharedState& Shared() {
    // Attached once, thread-safely; never null (a private block stands in
    // when the shared mapping cannot be made).
    static platform::SharedState* const block = platform::AttachSharedState();
    return *block;
}

void PrepareUnload(UnloadKind kind) {
    engine::ScanSession* session = state->scanner.Session();
    if (session == nullptr || !session->HasReader()) return;
    if (kind == UnloadKind::kProcessEnding) {
        // The system has already ended every other thread, the reader
        // wherever it was, perhaps holding the ring's or the device's lock:
        // nothing it may have held is touched, and the memory goes with the
        // process.
        session->ReleaseEndedReader();
        keepState = true;
        return;
    }
    // The library alone goes and the process runs on: the reader must be
    // out of the library's code first. It is told to stop and given a
    // bounded time to return; a thread cannot end under the loader lock, so
    // it is not joined but let go once its work has returned.
    if (session->LetReaderGo(kUnloadWaitMs)) return;
    // A reader stuck in a device transfer still uses the scanner: neither
    // is destroyed under it.
    keepState = true;
}

}  // namespace xtr::api
