// The libusb-1.0 transport (Linux): the still-image driver's register I/O
// controls become vendor control transfers, its pipes the device's bulk
// endpoints.
//
// Control requests: bmRequestType 0x40 (vendor, host to device) for writes and
// 0xC0 (vendor, device to host) for reads; bRequest 0x04 for transfers longer
// than one byte and 0x0C for single bytes; wValue carries the request value
// (0x82, 0x83, 0x84, 0x8C, 0x8E) and wIndex the index byte.
//
// Threads: libusb's synchronous calls are thread-safe on one handle, so the
// caller's thread and the image reader thread need no lock of ours; a lock
// would only make a control request wait behind a slow bulk read.
#include <libusb.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/transport.h"
#include "platform/transport_backends.h"

namespace xtr::platform {
namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kRequestMultiByte = 0x04;
constexpr uint8_t kRequestSingleByte = 0x0C;

// Register requests are answered at once by the controller; five seconds
// means the device is gone or wedged.
constexpr unsigned kControlTimeoutMs = 5000;
// One bulk chunk is at most 0xF000 bytes; even the slowest scan mode delivers
// that within seconds once the controller reports data. A transfer that
// times out fails, so nothing waits forever for a device that went away.
constexpr unsigned kBulkTimeoutMs = 30000;

uint8_t RequestFor(uint32_t length) {
    return length > 1 ? kRequestMultiByte : kRequestSingleByte;
}

// Which device "usb..." names.
struct Selector {
    enum Kind { kAnyAccepted, kIdentity, kLocation } kind = kAnyAccepted;
    uint16_t first = 0;   // vendor ID or bus number
    uint16_t second = 0;  // product ID or device address
};

// Parses `count` digits of `base` at `text`; false on any other character.
bool ParseDigits(const char* text, size_t count, int base, uint16_t* value) {
    uint32_t result = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        result = result * static_cast<uint32_t>(base) + digit;
    }
    if (result > 0xFFFF) {
        return false;
    }
    *value = static_cast<uint16_t>(result);
    return true;
}

bool ParseSelector(const char* text, Selector* selector) {
    if (text[0] == '\0') {
        selector->kind = Selector::kAnyAccepted;
        return true;
    }
    if (text[0] != ':') {
        return false;
    }
    const char* first = text + 1;
    const char* colon = std::strchr(first, ':');
    if (colon == nullptr) {
        return false;
    }
    const char* second = colon + 1;
    const size_t firstLength = static_cast<size_t>(colon - first);
    const size_t secondLength = std::strlen(second);
    // Four hexadecimal digits each is an identity (lsusb's "ID 05e3:018a");
    // one to three decimal digits each is a location ("Bus 001 Device 005").
    if (firstLength == 4 && secondLength == 4) {
        selector->kind = Selector::kIdentity;
        return ParseDigits(first, 4, 16, &selector->first) &&
               ParseDigits(second, 4, 16, &selector->second);
    }
    if (firstLength >= 1 && firstLength <= 3 && secondLength >= 1 && secondLength <= 3) {
        selector->kind = Selector::kLocation;
        return ParseDigits(first, firstLength, 10, &selector->first) &&
               ParseDigits(second, secondLength, 10, &selector->second) &&
               selector->first <= 255 && selector->second <= 255;
    }
    return false;
}

bool Matches(const Selector& selector, libusb_device* device,
             const libusb_device_descriptor& descriptor) {
    switch (selector.kind) {
        case Selector::kAnyAccepted:
            return IsAcceptedIdentity(descriptor.idVendor, descriptor.idProduct);
        case Selector::kIdentity:
            return descriptor.idVendor == selector.first && descriptor.idProduct == selector.second;
        case Selector::kLocation:
            return libusb_get_bus_number(device) == selector.first &&
                   libusb_get_device_address(device) == selector.second;
    }
    return false;
}

// The interface holding a bulk-in and a bulk-out endpoint, and those two.
struct BulkPipes {
    int interfaceNumber = -1;
    uint8_t in = 0;
    uint8_t out = 0;
};

bool FindBulkPipes(const libusb_config_descriptor& config, BulkPipes* pipes) {
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (interface.num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        uint8_t in = 0;
        uint8_t out = 0;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            const bool isIn = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            if (isIn && in == 0) {
                in = endpoint.bEndpointAddress;
            } else if (!isIn && out == 0) {
                out = endpoint.bEndpointAddress;
            }
        }
        if (in != 0 && out != 0) {
            pipes->interfaceNumber = setting.bInterfaceNumber;
            pipes->in = in;
            pipes->out = out;
            return true;
        }
    }
    return false;
}

class LibusbTransport final : public Transport {
public:
    LibusbTransport(libusb_context* context, libusb_device_handle* handle, const BulkPipes& pipes,
                    const DeviceDescriptor& descriptor)
        : context_(context), handle_(handle), pipes_(pipes), descriptor_(descriptor) {}

    ~LibusbTransport() override {
        libusb_release_interface(handle_, pipes_.interfaceNumber);
        libusb_close(handle_);
        libusb_exit(context_);
    }

    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    bool GetDescriptor(DeviceDescriptor& out) override {
        out = descriptor_;
        return true;
    }

    bool ControlWrite(uint8_t request, uint8_t index, const uint8_t* data, uint32_t length) override {
        if (length > 0xFFFF || (length > 0 && data == nullptr)) {
            return false;
        }
        // libusb takes a mutable buffer even for host-to-device transfers;
        // register requests carry at most 8 bytes, so copy on the stack.
        unsigned char small[64];
        std::vector<unsigned char> large;
        unsigned char* buffer = small;
        if (length > sizeof small) {
            large.assign(data, data + length);
            buffer = large.data();
        } else if (length > 0) {
            std::memcpy(small, data, length);
        }
        const int rc = libusb_control_transfer(handle_, kVendorOut, RequestFor(length), request,
                                               index, buffer, static_cast<uint16_t>(length),
                                               kControlTimeoutMs);
        return rc >= 0 && static_cast<uint32_t>(rc) == length;
    }

    bool ControlRead(uint8_t request, uint8_t index, uint8_t* data, uint32_t length) override {
        if (length > 0xFFFF || (length > 0 && data == nullptr)) {
            return false;
        }
        const int rc = libusb_control_transfer(handle_, kVendorIn, RequestFor(length), request,
                                               index, data, static_cast<uint16_t>(length),
                                               kControlTimeoutMs);
        // A short answer leaves part of the caller's buffer unwritten.
        return rc >= 0 && static_cast<uint32_t>(rc) == length;
    }

    bool BulkWrite(const uint8_t* data, uint32_t count, uint32_t* written) override {
        return Bulk(pipes_.out, const_cast<uint8_t*>(data), count, written);
    }

    bool BulkRead(uint8_t* data, uint32_t count, uint32_t* read) override {
        return Bulk(pipes_.in, data, count, read);
    }

private:
    bool Bulk(uint8_t endpoint, uint8_t* data, uint32_t count, uint32_t* moved) {
        if (moved == nullptr || (count > 0 && data == nullptr) || count > 0x7FFFFFFFu) {
            return false;
        }
        *moved = 0;
        int transferred = 0;
        // libusb does not write to the buffer of an OUT transfer, hence the
        // const_cast in BulkWrite.
        const int rc = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(count),
                                            &transferred, kBulkTimeoutMs);
        if (rc != 0) {
            return false;  // timeout, stall, disconnect, overflow: the call failed
        }
        *moved = static_cast<uint32_t>(transferred);
        return true;
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    BulkPipes pipes_;
    DeviceDescriptor descriptor_;
};

// Opens `device`, makes sure it is configured and claims the interface with
// the bulk pipes. Null when any step fails.
libusb_device_handle* OpenAndClaim(libusb_device* device, BulkPipes* pipes) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0 || handle == nullptr) {
        return nullptr;
    }
    libusb_config_descriptor* config = nullptr;
    int rc = libusb_get_active_config_descriptor(device, &config);
    if (rc == LIBUSB_ERROR_NOT_FOUND) {
        // Unconfigured device: take its first configuration.
        rc = libusb_get_config_descriptor(device, 0, &config);
        if (rc == 0 && libusb_set_configuration(handle, config->bConfigurationValue) != 0) {
            libusb_free_config_descriptor(config);
            config = nullptr;
            rc = LIBUSB_ERROR_IO;
        }
    }
    bool ok = rc == 0 && config != nullptr && FindBulkPipes(*config, pipes);
    if (config != nullptr) {
        libusb_free_config_descriptor(config);
    }
    if (ok) {
        // A kernel driver bound to the interface would make the claim fail;
        // where detaching is not supported the claim decides.
        (void)libusb_set_auto_detach_kernel_driver(handle, 1);
        ok = libusb_claim_interface(handle, pipes->interfaceNumber) == 0;
    }
    if (!ok) {
        libusb_close(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace

std::unique_ptr<Transport> OpenLibusbTransport(const char* selectorText) {
    Selector selector;
    if (selectorText == nullptr || !ParseSelector(selectorText, &selector)) {
        return nullptr;
    }
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    std::unique_ptr<Transport> transport;
    for (ssize_t i = 0; i < count && transport == nullptr; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
            !Matches(selector, device, descriptor)) {
            continue;
        }
        BulkPipes pipes;
        libusb_device_handle* handle = OpenAndClaim(device, &pipes);
        if (handle == nullptr) {
            continue;  // in use or not permitted: a later match may open
        }
        DeviceDescriptor identity;
        identity.vendorId = descriptor.idVendor;
        identity.productId = descriptor.idProduct;
        identity.release = descriptor.bcdDevice;
        identity.languageId = 0;
        transport = std::make_unique<LibusbTransport>(context, handle, pipes, identity);
    }
    if (list != nullptr) {
        libusb_free_device_list(list, 1);
    }
    if (transport == nullptr) {
        libusb_exit(context);
    }
    return transport;
}

}  // namespace xtr::platform
