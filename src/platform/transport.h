// The transport: the one door to a scanner device.
//
// A transport carries the scanner's control requests (register protocol) and
// its two bulk pipes. Back ends: the virtual scanner ("sim", "sim:OPTIONS"),
// libusb on Linux ("usb", "usb:VVVV:PPPP", "usb:BUS:ADDR"), and the
// still-image driver on Windows (any other path). The back end is chosen at
// open time from the device path's scheme: the platform's own schemes
// ("usb", and on Windows every path no scheme claims), and those the layers
// above register at start-up (the library registers "sim" with the virtual
// scanner's factory). The platform itself knows no device model.
//
// Every method is synchronous, returns true on success and never throws.
// Threads: the caller's thread under the call lock, and during a scan the
// image reader thread; the two never interleave a select/header/data
// sequence, but an implementation must still be safe against concurrent
// calls (it may serialise them with a lock of its own).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/usb_identity.h"

namespace xtr::platform {

class Clock;

// The 8-byte device descriptor of the still-image driver, little-endian.
struct DeviceDescriptor {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;     // BCD
    uint16_t languageId = 0;
};

class Transport {
public:
    virtual ~Transport() = default;

    // The device's identity. False when the device does not answer.
    virtual bool GetDescriptor(DeviceDescriptor& out) = 0;

    // Vendor control write: `request` is the request value (0x82, 0x83,
    // 0x8C), `index` the index byte (0 except for 0x8C), `length` data bytes
    // from `data`.
    virtual bool ControlWrite(uint8_t request, uint8_t index, const uint8_t* data,
                              uint32_t length) = 0;

    // Vendor control read of `length` bytes into `data` (0x84, 0x8E).
    virtual bool ControlRead(uint8_t request, uint8_t index, uint8_t* data,
                             uint32_t length) = 0;

    // One transfer on the bulk-out pipe. `*written` gets the bytes moved
    // (0 is a successful empty transfer). False when the pipe call failed.
    virtual bool BulkWrite(const uint8_t* data, uint32_t count, uint32_t* written) = 0;

    // One transfer on the bulk-in pipe. `*read` gets the bytes moved.
    virtual bool BulkRead(uint8_t* data, uint32_t count, uint32_t* read) = 0;

    // The device's own clock, when it has one (the virtual scanner keeps
    // virtual time); nullptr for real devices. While the device is open the
    // channel makes this the library's clock.
    virtual Clock* DeviceClock() { return nullptr; }
};

// Opens one device of a registered scheme. `options` is the text after
// "<scheme>:", empty for the bare scheme name. nullptr when the device cannot
// be opened; it may throw (OpenTransport turns that into nullptr).
using TransportFactory = std::unique_ptr<Transport> (*)(const char* options);

// The longest scheme name RegisterTransportScheme takes.
constexpr size_t kMaxSchemeLength = 15;

// Makes `scheme` ("sim") and `scheme:OPTIONS` open through `factory`. A
// registered scheme comes before the platform's own ones; registering a name
// again replaces its factory. False (nothing registered) for a null factory,
// an empty name, a name longer than kMaxSchemeLength or holding ':', or when
// the table (8 schemes) is full. Safe from any thread.
bool RegisterTransportScheme(const char* scheme, TransportFactory factory);

// Opens the device named by `path` with the back end its scheme selects.
// nullptr when the path is unsupported or the device cannot be opened.
std::unique_ptr<Transport> OpenTransport(const char* path);

}  // namespace xtr::platform
