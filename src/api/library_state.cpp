#include "api/library_state.h"

namespace xtr::api {

namespace {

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
};

// Constructed at library load, before any export can run.
LibraryState state;

}  // namespace

engine::LibraryGlobals& Globals() { return state.globals; }
engine::Scanner& TheScanner() { return state.scanner; }
platform::SharedState& Shared() {
    // Attached once, thread-safely; never null (a private block stands in
    // when the shared mapping cannot be made).
    static platform::SharedState* const block = platform::AttachSharedState();
    return *block;
}

}  // namespace xtr::api
