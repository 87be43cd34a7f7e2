// The scheme table: which back end opens which device path.
#include <cstring>

#include "platform/transport.h"
#include "platform/transport_backends.h"
#include "sim/virtual_scanner.h"

namespace xtr::platform {
namespace {

// Matches "<scheme>" alone or "<scheme>:..."; `rest` gets the text after the
// scheme name (empty or starting with ':').
bool HasScheme(const char* path, const char* scheme, const char** rest) {
    const size_t length = std::strlen(scheme);
    if (std::strncmp(path, scheme, length) != 0 || (path[length] != '\0' && path[length] != ':')) {
        return false;
    }
    *rest = path + length;
    return true;
}

std::unique_ptr<Transport> OpenSim(const char* rest) {
    // "sim" and "sim:" both mean the virtual scanner with default options.
    return sim::OpenVirtualScanner(rest[0] == ':' ? rest + 1 : rest);
}

std::unique_ptr<Transport> OpenUsb(const char* rest) {
#if defined(XTR_HAVE_LIBUSB)
    return OpenLibusbTransport(rest);
#else
    (void)rest;
    return nullptr;
#endif
}

struct Scheme {
    const char* name;
    std::unique_ptr<Transport> (*open)(const char* rest);
};

constexpr Scheme kSchemes[] = {
    {"sim", OpenSim},
    {"usb", OpenUsb},
};

}  // namespace

std::unique_ptr<Transport> OpenTransport(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    // An allocation failure inside a back end must not escape: the device
    // simply does not open.
    try {
        for (const Scheme& scheme : kSchemes) {
            const char* rest = nullptr;
            if (HasScheme(path, scheme.name, &rest)) {
                return scheme.open(rest);
            }
        }
        // Any other path is the platform's own device path.
#if defined(_WIN32)
        return OpenStillImageTransport(path);
#else
        return nullptr;
#endif
    } catch (...) {
        return nullptr;
    }
}

}  // namespace xtr::platform
