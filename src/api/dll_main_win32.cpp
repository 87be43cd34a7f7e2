// The DLL's entry point. Construction and destruction of the process state
// are the C++ runtime's (static objects, run around this function); a scan
// still running at unload is dealt with here first, while the other
// threads' state is known: at process exit the system has already ended
// them, at FreeLibrary they still run.
#include <windows.h>

#include "api/unload.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) {
        xtr::api::PrepareUnload(reserved != nullptr ? xtr::api::UnloadKind::kProcessEnding
                                                    : xtr::api::UnloadKind::kLibraryOnly);
    }
    return module != nullptr ? TRUE : FALSE;
}
