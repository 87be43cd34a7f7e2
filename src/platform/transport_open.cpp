// The scheme table: which back end opens which device path. The platform
// offers "usb" (libusb) and, on Windows, the still-image driver for every
// other path; the layers above register their own schemes at start-up.
#include <array>
#include <cstring>
#include <mutex>

#include "platform/transport.h"
#include "platform/transport_backends.h"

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

constexpr Scheme kPlatformSchemes[] = {
    {"usb", OpenUsb},
};

// Schemes registered by the layers above. Names are copied in, so a caller's
// buffer need not outlive the registration.
struct Registered {
    char name[kMaxSchemeLength + 1] = {};
    TransportFactory factory = nullptr;
};

struct Registry {
    std::mutex lock;
    std::array<Registered, 8> schemes{};
    size_t count = 0;
};

// Never destroyed: a device may still be opened while other static objects
// go away at exit.
Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

// The factory registered for the scheme `path` starts with, or nullptr;
// `rest` as in HasScheme.
TransportFactory FindRegistered(const char* path, const char** rest) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (size_t i = 0; i < registry.count; ++i) {
        if (HasScheme(path, registry.schemes[i].name, rest)) return registry.schemes[i].factory;
    }
    return nullptr;
}

}  // namespace

bool RegisterTransportScheme(const char* scheme, TransportFactory factory) {
    if (scheme == nullptr || factory == nullptr) return false;
    const size_t length = std::strlen(scheme);
    if (length == 0 || length > kMaxSchemeLength || std::strchr(scheme, ':') != nullptr) return false;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (size_t i = 0; i < registry.count; ++i) {
        if (std::strcmp(registry.schemes[i].name, scheme) == 0) {
            registry.schemes[i].factory = factory;
            return true;
        }
    }
    if (registry.count == registry.schemes.size()) return false;
    Registered& entry = registry.schemes[registry.count];
    std::memcpy(entry.name, scheme, length + 1);
    entry.factory = factory;
    ++registry.count;
    return true;
}

std::unique_ptr<Transport> OpenTransport(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    // An allocation failure inside a back end must not escape: the device
    // simply does not open.
    try {
        const char* rest = nullptr;
        if (TransportFactory factory = FindRegistered(path, &rest)) {
            // "sim" and "sim:" both mean the scheme's default options.
            return factory(rest[0] == ':' ? rest + 1 : rest);
        }
        for (const Scheme& scheme : kPlatformSchemes) {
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
