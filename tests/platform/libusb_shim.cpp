// The libusb-1.0 stand-in: implements exactly the libusb functions that the
// transport calls, on a bus of fake devices (see libusb_shim.h).
#include "libusb_shim.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "sim/virtual_scanner.h"

// libusb.h only declares these; the shim gives them a body.
struct libusb_context {
    int unused = 0;
};
// Does not own the fake device. The pointer leads into the bus's device list, so it stays valid
// only until Reset empties that list.
struct libusb_device {
    xtr::test::usbshim::Device* device = nullptr;
};
// Interface numbers claimed through this handle are kept here rather than on the device. A second
// handle to the same device therefore has no claims of its own, and Claims turns down its bulk
// transfers.
struct libusb_device_handle {
    libusb_device* device = nullptr;
    std::vector<int> claimed;
};

namespace xtr::test::usbshim {

// State shared by the test controls and the libusb functions below. Contexts, handles, claimed,
// configs and lists are balances: the acquiring call adds one and the matching release takes one
// off, so a value above zero means something is still held.
struct Bus {
    // Each libusb_device stores a pointer to its entry, and AddDevice returns a reference to it. A
    // container that moves its elements on growth would leave both dangling.
    std::list<Device> devices;              // stable addresses
    std::list<libusb_device> deviceObjects;  // one per device
    std::vector<Transfer> log;
    int contexts = 0;
    int handles = 0;
    int claimed = 0;
    int configs = 0;
    int lists = 0;
    // The last value libusb_set_configuration accepted, or 0 if there has been none since Reset.
    int configurationSet = 0;
};

Bus& TheBus() {
    static Bus bus;
    return bus;
}

// One interface, number 0, with an interrupt IN endpoint (0x83, type 3), a bulk IN (0x81, type 2)
// and a bulk OUT (0x02). The interrupt endpoint comes first, so code looking for the bulk IN has
// to check the type as well as the direction bit.
std::vector<Interface> ScannerInterfaces() {
    return {{0, {{0x83, 3}, {0x81, 2}, {0x02, 2}}}};
}

// Invalidates every device reference and libusb_device pointer handed out so far. The balances are
// left alone because only the matching release calls lower them, so an object leaked before a
// Reset still shows afterwards.
void Reset() {
    Bus& bus = TheBus();
    bus.deviceObjects.clear();
    bus.devices.clear();
    bus.log.clear();
    bus.configurationSet = 0;
}

// The returned reference stays valid while further devices are added, so a test can go on changing
// the device's failure switches and script.
Device& AddDevice(uint8_t busNumber, uint8_t address, uint16_t vendorId, uint16_t productId) {
    Bus& bus = TheBus();
    Device& device = bus.devices.emplace_back();
    device.bus = busNumber;
    device.address = address;
    device.vendorId = vendorId;
    device.productId = productId;
    device.interfaces = ScannerInterfaces();
    bus.deviceObjects.push_back(libusb_device{&device});
    return device;
}

// The IDs start as 0 and are replaced by those the virtual scanner reports. If it cannot be opened
// or gives no descriptor, the device still appears on the bus with both IDs 0.
Device& AddScanner(uint8_t busNumber, uint8_t address, const char* scannerOptions) {
    Device& device = AddDevice(busNumber, address, 0, 0);
    device.scanner = sim::OpenVirtualScanner(scannerOptions);
    platform::DeviceDescriptor descriptor;
    if (device.scanner && device.scanner->GetDescriptor(descriptor)) {
        device.vendorId = descriptor.vendorId;
        device.productId = descriptor.productId;
        device.release = descriptor.release;
    }
    return device;
}

const std::vector<Transfer>& Log() { return TheBus().log; }
void ClearLog() { TheBus().log.clear(); }
int OpenContexts() { return TheBus().contexts; }
int OpenHandles() { return TheBus().handles; }
int ClaimedInterfaces() { return TheBus().claimed; }
int LiveConfigDescriptors() { return TheBus().configs; }
int LiveDeviceLists() { return TheBus().lists; }
int ConfigurationSet() { return TheBus().configurationSet; }

}  // namespace xtr::test::usbshim


// ---- The libusb functions the transport uses ----

using xtr::test::usbshim::Device;
using xtr::test::usbshim::Transfer;
using xtr::test::usbshim::TheBus;

namespace {

// True only for a bulk endpoint whose interface this handle has claimed. For example, 0x83 has
// attributes 3, and 3 & 3 is not the bulk type 2, so it is refused even when interface 0 is
// claimed.
bool Claims(const libusb_device_handle* handle, uint8_t endpoint) {
    for (const auto& interface : handle->device->device->interfaces) {
        for (const auto& e : interface.endpoints) {
            if (e.address == endpoint && (e.attributes & 3) == LIBUSB_TRANSFER_TYPE_BULK) {
                return std::find(handle->claimed.begin(), handle->claimed.end(),
                                 interface.number) != handle->claimed.end();
            }
        }
    }
    return false;
}

// Builds a separate copy of the device's interfaces, so later changes to the device do not reach a
// descriptor already handed out. The caller owns the result and returns it through
// libusb_free_config_descriptor, which must mirror the allocations made here.
libusb_config_descriptor* MakeConfig(const Device& device) {
    auto* config = new libusb_config_descriptor{};
    config->bConfigurationValue = 1;
    config->bNumInterfaces = static_cast<uint8_t>(device.interfaces.size());
    auto* interfaces = new libusb_interface[device.interfaces.size()]{};
    for (size_t i = 0; i < device.interfaces.size(); ++i) {
        const auto& source = device.interfaces[i];
        // A single object, not an array, because each interface has exactly one alternate setting.
        // The free function relies on this when it uses plain delete.
        auto* setting = new libusb_interface_descriptor{};
        setting->bInterfaceNumber = source.number;
        setting->bNumEndpoints = static_cast<uint8_t>(source.endpoints.size());
        auto* endpoints = new libusb_endpoint_descriptor[source.endpoints.size()]{};
        for (size_t e = 0; e < source.endpoints.size(); ++e) {
            endpoints[e].bEndpointAddress = source.endpoints[e].address;
            endpoints[e].bmAttributes = source.endpoints[e].attributes;
        }
        setting->endpoint = endpoints;
        interfaces[i].altsetting = setting;
        interfaces[i].num_altsetting = 1;
    }
    config->interface = interfaces;
    ++TheBus().configs;
    return config;
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context) {
    *context = new libusb_context;
    ++TheBus().contexts;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* context) {
    if (context != nullptr) {
        delete context;
        --TheBus().contexts;
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    auto& bus = TheBus();
    // One slot more than there are devices, for the null terminator. With two devices the array
    // has three entries and the call returns 2.
    auto** devices = new libusb_device*[bus.deviceObjects.size() + 1];
    size_t n = 0;
    for (auto& object : bus.deviceObjects) {
        devices[n++] = &object;
    }
    devices[n] = nullptr;
    *list = devices;
    ++bus.lists;
    return static_cast<ssize_t>(n);
}

// Only the array is freed. The device objects belong to the bus and carry no reference count, so
// the unref argument has no effect and the pointers remain usable until Reset.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int) {
    if (list != nullptr) {
        delete[] list;
        --TheBus().lists;
    }
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* out) {
    *out = libusb_device_descriptor{};
    out->bLength = LIBUSB_DT_DEVICE_SIZE;
    out->bDescriptorType = LIBUSB_DT_DEVICE;
    out->idVendor = device->device->vendorId;
    out->idProduct = device->device->productId;
    out->bcdDevice = device->device->release;
    out->bNumConfigurations = 1;
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* device) {
    return device->device->bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device) {
    return device->device->address;
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    // Checked before the allocation, so a failed open leaves nothing to close and the handle count
    // unchanged.
    if (device->device->openFails) {
        return LIBUSB_ERROR_ACCESS;
    }
    *handle = new libusb_device_handle{device, {}};
    ++TheBus().handles;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (handle != nullptr) {
        delete handle;
        --TheBus().handles;
    }
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* device,
                                                    libusb_config_descriptor** config) {
    // A device that starts unconfigured reports no active configuration until
    // libusb_set_configuration succeeds. Its descriptor can still be read by index.
    if (!device->device->configured) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    *config = MakeConfig(*device->device);
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                             libusb_config_descriptor** config) {
    if (index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    *config = MakeConfig(*device->device);
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config == nullptr) {
        return;
    }
    // The inner arrays go first, since they are reached through config->interface.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        delete[] config->interface[i].altsetting->endpoint;
        delete config->interface[i].altsetting;
    }
    delete[] config->interface;
    delete config;
    --TheBus().configs;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* handle, int configuration) {
    // 1 is the bConfigurationValue that MakeConfig reports, the only configuration a device has.
    if (configuration != 1) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // Stored on the device, so it outlives the handle that set it.
    handle->device->device->configured = true;
    TheBus().configurationSet = configuration;
    return 0;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int number) {
    if (handle->device->device->claimFails) {
        return LIBUSB_ERROR_BUSY;
    }
    handle->claimed.push_back(number);
    ++TheBus().claimed;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int number) {
    auto it = std::find(handle->claimed.begin(), handle->claimed.end(), number);
    // Releasing an interface this handle does not hold fails and leaves the balance untouched.
    if (it == handle->claimed.end()) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    handle->claimed.erase(it);
    --TheBus().claimed;
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType,
                                        uint8_t request, uint16_t value, uint16_t index,
                                        unsigned char* data, uint16_t length, unsigned int) {
    Device& device = *handle->device->device;
    Transfer transfer;
    transfer.kind = Transfer::kControl;
    transfer.requestType = requestType;
    transfer.request = request;
    transfer.value = value;
    transfer.index = index;
    transfer.length = length;
    // The scanner's interface knows two vendor requests, chosen by length;
    // anything else is a stall.
    const uint8_t expectedRequest = length > 1 ? 0x04 : 0x0C;
    // Lengths 0 and 1 need request 0x0C and longer ones 0x04. Value and index must fit in a byte
    // because they are narrowed below; without the check, 0x100 would reach the scanner as 0.
    bool ok = device.scanner != nullptr && request == expectedRequest && value <= 0xFF &&
              index <= 0xFF;
    // 0x40 is a vendor request to the device and 0xC0 one from it. Any other type stalls.
    if (ok && requestType == 0x40) {
        ok = device.scanner->ControlWrite(static_cast<uint8_t>(value), static_cast<uint8_t>(index),
                                          data, length);
    } else if (ok && requestType == 0xC0) {
        ok = device.scanner->ControlRead(static_cast<uint8_t>(value), static_cast<uint8_t>(index),
                                         data, length);
    } else {
        ok = false;
    }
    // As in libusb, success returns the byte count rather than 0. Failed transfers are logged too,
    // with the error as their result.
    transfer.result = ok ? static_cast<int>(length) : static_cast<int>(LIBUSB_ERROR_PIPE);
    TheBus().log.push_back(transfer);
    return transfer.result;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* transferred,
                                     unsigned int) {
    Device& device = *handle->device->device;
    Transfer transfer;
    transfer.kind = Transfer::kBulk;
    transfer.endpoint = endpoint;
    // Limits the logged length only: a request for 70000 bytes is logged as 65535 but carried out
    // in full.
    transfer.length = static_cast<uint16_t>(std::min(length, 0xFFFF));
    *transferred = 0;
    int rc = 0;
    uint32_t moved = 0;
    // The order of these checks sets which error wins. A missing claim is reported before a
    // simulated timeout, and a timeout leaves the script unconsumed.
    if (!Claims(handle, endpoint)) {
        rc = LIBUSB_ERROR_NOT_FOUND;
    } else if (device.bulkTimesOut) {
        rc = LIBUSB_ERROR_TIMEOUT;
    } else if ((endpoint & 0x80) != 0 && !device.bulkInScript.empty()) {
        // Scripted bytes are served ahead of the scanner, and a short read counts as success. With
        // 10 bytes scripted, a request for 4 takes 4 and leaves 6 for the next read; the scanner
        // is asked only once the script is empty.
        moved = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(length),
                                                      device.bulkInScript.size()));
        std::memcpy(data, device.bulkInScript.data(), moved);
        device.bulkInScript.erase(device.bulkInScript.begin(), device.bulkInScript.begin() + moved);
    } else if (device.scanner == nullptr) {
        rc = LIBUSB_ERROR_PIPE;
    } else if ((endpoint & 0x80) != 0) {
        rc = device.scanner->BulkRead(data, static_cast<uint32_t>(length), &moved) ? 0 : LIBUSB_ERROR_PIPE;
    } else {
        rc = device.scanner->BulkWrite(data, static_cast<uint32_t>(length), &moved) ? 0 : LIBUSB_ERROR_PIPE;
    }
    *transferred = static_cast<int>(moved);
    transfer.result = rc;
    transfer.transferred = *transferred;
    TheBus().log.push_back(transfer);
    return rc;
}

}  // extern "C"
