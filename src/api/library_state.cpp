#include "api/library_state.h"

namespace xtr::api {

namespace {

// One object for the whole process state so that construction and
// destruction happen in a fixed order: the shared block is attached before
// the scanner exists and detached after it is gone.
struct LibraryState {
    LibraryState() : shared(platform::AttachSharedState()) {}
    ~LibraryState() {
        // The device is closed by the Scanner's destructor, which runs first
        // (members are destroyed in reverse order).
    }
    struct Detach {
        ~Detach() { platform::DetachSharedState(); }
    } detach;
    platform::SharedState* shared;
    engine::LibraryGlobals globals;
    engine::Scanner scanner;
};

// Constructed at library load, before any export can run.
LibraryState state;

}  // namespace

engine::LibraryGlobals& Globals() { return state.globals; }
engine::Scanner& TheScanner() { return state.scanner; }
platform::SharedState& Shared() { return *state.shared; }

}  // namespace xtr::api
