// A stand-in for libusb-1.0 that the libusb transport is linked against in
// tests. Its bus holds fake devices; a device backed by a virtual scanner
// answers control and bulk transfers the way the scanner's USB interface
// would: vendor requests 0x40/0xC0 with bRequest 0x04 (more than one byte) or
// 0x0C (one byte), wValue the request value and wIndex the index; anything
// else stalls. Every transfer is logged for the tests to inspect.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/transport.h"

namespace xtr::test::usbshim {

struct Endpoint {
    uint8_t address;     // bit 7 set: IN
    uint8_t attributes;  // 2 = bulk, 3 = interrupt
};

struct Interface {
    uint8_t number;
    std::vector<Endpoint> endpoints;
};

struct Device {
    uint8_t bus = 1;
    uint8_t address = 1;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;
    std::vector<Interface> interfaces;
    bool configured = true;       // false: no active configuration until set
    bool openFails = false;       // libusb_open answers LIBUSB_ERROR_ACCESS
    bool claimFails = false;      // libusb_claim_interface answers LIBUSB_ERROR_BUSY
    bool bulkTimesOut = false;    // every bulk transfer times out
    std::vector<uint8_t> bulkInScript;  // when not empty, bulk-in data comes from here
    std::unique_ptr<platform::Transport> scanner;  // the device's far side, or null
};

// The interfaces of the scanner: one interface with an interrupt endpoint
// ahead of the bulk pair, so that the transport has to pick by type.
std::vector<Interface> ScannerInterfaces();

// One transfer as it reached the bus.
struct Transfer {
    enum Kind { kControl, kBulk } kind = kControl;
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint8_t endpoint = 0;  // bulk
    int result = 0;        // control: bytes or error; bulk: error code
    int transferred = 0;   // bulk
};

// Empties the bus and the logs.
void Reset();
// Puts a device on the bus; a device with `scannerOptions` set is backed by
// a virtual scanner opened with those options, and takes its identity from
// the scanner's descriptor. Returns the device for further setup.
Device& AddDevice(uint8_t bus, uint8_t address, uint16_t vendorId, uint16_t productId);
Device& AddScanner(uint8_t bus, uint8_t address, const char* scannerOptions);

const std::vector<Transfer>& Log();
void ClearLog();

// Resource accounting: what the transport holds right now.
int OpenContexts();
int OpenHandles();
int ClaimedInterfaces();
int LiveConfigDescriptors();
int LiveDeviceLists();
// The configuration value last set with libusb_set_configuration (0: none).
int ConfigurationSet();

}  // namespace xtr::test::usbshim
