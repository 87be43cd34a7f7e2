// What the library's unload does beyond destroying the process state: a
// scan still running then has a reader thread that must be stopped first.
// The POSIX build and programs linked with the library statically stop and
// join it when the state is destroyed; a Windows DLL cannot join a thread
// under the loader lock and calls PrepareUnload from DllMain first.
#pragma once

namespace xtr::api {

enum class UnloadKind {
    kLibraryOnly,    // the library is unloaded and the process runs on
    kProcessEnding,  // the process ends; the system has ended its other threads
};

// Ends or lets go of a running reader thread so that destroying the state
// afterwards neither waits for it nor frees what it still uses. Never throws.
void PrepareUnload(UnloadKind kind);

}  // namespace xtr::api
