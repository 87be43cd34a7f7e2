// Loads the shipped library at run time, starts a scan larger than the
// reader's ring buffer on the virtual scanner, reads a few lines and then,
// with the scan still running:
//   scan_unload LIBRARY unload   unloads the library (dlclose/FreeLibrary)
//                                and exits 0 once it is gone
//   scan_unload LIBRARY exit     exits the process (exit code 0)
// Any other exit code names the step that failed (see Step below); a hang
// or a crash is the fault the caller looks for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "xtrb5152.h"

namespace {

enum Step : int {
    kUsage = 2,
    kLoad = 3,
    kSymbols = 4,
    kFind = 10,
    kInitialize = 11,
    kLamp = 12,
    kParameter = 13,
    kCalibrate = 14,
    kGamma = 15,
    kStart = 16,
    kRead = 17,
    kUnload = 18,
    kStillLoaded = 19,
};

#ifdef _WIN32
using Library = HMODULE;
Library Open(const char* path) { return LoadLibraryA(path); }
void* Symbol(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
bool Close(Library library) { return FreeLibrary(library) != 0; }
bool StillLoaded(const char*) { return GetModuleHandleA("XTRB5152.dll") != nullptr; }
#else
using Library = void*;
Library Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(Library library, const char* name) { return dlsym(library, name); }
bool Close(Library library) { return dlclose(library) == 0; }
bool StillLoaded(const char* path) {
    void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) dlclose(again);
    return again != nullptr;
}
#endif

template <typename Function>
bool Bind(Library library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(Symbol(library, name));
    return function != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "unload") != 0 && std::strcmp(argv[2], "exit") != 0)) {
        std::fprintf(stderr, "usage: scan_unload LIBRARY unload|exit\n");
        return kUsage;
    }
    Library library = Open(argv[1]);
    if (library == nullptr) return kLoad;

    XTR_BOOL(XTR_API_CALL * find)(XTR_IGNORED, const char*) = nullptr;
    XTR_BOOL(XTR_API_CALL * initialize)(XTR_IGNORED) = nullptr;
    XTR_BOOL(XTR_API_CALL * setLamp)(XTR_IGNORED, uint8_t) = nullptr;
    XTR_BOOL(XTR_API_CALL * status)(XTR_IGNORED, uint16_t*) = nullptr;
    XTR_BOOL(XTR_API_CALL * setParameter)(XTR_IGNORED, const ScanParameter*) = nullptr;
    XTR_BOOL(XTR_API_CALL * calibrate)(XTR_IGNORED, uint8_t, uint8_t, XTR_IGNORED) = nullptr;
    XTR_BOOL(XTR_API_CALL * setGamma)(XTR_IGNORED, const uint16_t*, uint8_t, XTR_IGNORED) = nullptr;
    XTR_BOOL(XTR_API_CALL * start)(XTR_IGNORED, XTR_IGNORED) = nullptr;
    XTR_BOOL(XTR_API_CALL * dataStatus)(XTR_IGNORED, XtrDataStatus*) = nullptr;
    XTR_BOOL(XTR_API_CALL * read)(XTR_IGNORED, XTR_IGNORED, uint8_t*, uint32_t) = nullptr;
    if (!Bind(library, "FindScannerEx", find) || !Bind(library, "InitializeScanner", initialize) ||
        !Bind(library, "SetLamp", setLamp) || !Bind(library, "GetScannerStatus", status) ||
        !Bind(library, "SetScanParameter", setParameter) || !Bind(library, "DoCalibration", calibrate) ||
        !Bind(library, "SetGamma", setGamma) || !Bind(library, "StartScanEx", start) ||
        !Bind(library, "GetDataStatus", dataStatus) || !Bind(library, "ReadScan", read)) {
        return kSymbols;
    }

    if (!find(0, "sim:noise=0,warm=1")) return kFind;
    if (!initialize(0)) return kInitialize;
    uint16_t code = 0;
    for (int pass = 0; pass < 200; ++pass) {
        const XTR_BOOL ok = setLamp(0, 1);
        status(0, &code);
        if (ok || !XtrStatusCallSetLampAgain(code)) break;
    }
    if (code != 0) return kLamp;
    // 300 dpi colour over most of the glass: about 4 MB, twice the ring.
    ScanParameter p{};
    p.xResolution = p.yResolution = 300;
    p.left = 2048;
    p.top = 2048;
    p.width = 38000;
    p.length = 9600;
    p.bitsPerPixel = 24;
    if (!setParameter(0, &p)) return kParameter;
    if (!calibrate(0, 0, 3, 0)) return kCalibrate;
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
    if (!setGamma(0, curve.data(), 0, 0)) return kGamma;
    XtrDataStatus data{};
    dataStatus(0, &data);
    if (!start(0, 0)) return kStart;
    std::vector<uint8_t> lines(static_cast<size_t>(data.lineSize) * 16);
    if (data.lineSize == 0 || !read(0, 0, lines.data(), static_cast<uint32_t>(lines.size()))) return kRead;
    std::fprintf(stderr, "scan_unload: scan running, %s\n", argv[2]);

    if (std::strcmp(argv[2], "exit") == 0) std::exit(0);
    if (!Close(library)) return kUnload;
    if (StillLoaded(argv[1])) return kStillLoaded;
    return 0;
}
