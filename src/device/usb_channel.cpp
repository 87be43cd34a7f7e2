// Device open, identification and the four transfer primitives.
#include "device/usb_channel.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/thread_block.h"
#include "platform/transport.h"

namespace xtr::device {

BulkHeader BulkHeader::Make(uint8_t direction, uint32_t count) {
    BulkHeader h{};
    h.bytes[0] = direction;
    h.bytes[1] = 0;
    h.bytes[2] = 0x82;
    h.bytes[3] = 0;
    h.SetCount(count);
    return h;
}

uint32_t BulkHeader::Count() const {
    return static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
           static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
}

void BulkHeader::SetCount(uint32_t count) {
    bytes[4] = static_cast<uint8_t>(count);
    bytes[5] = static_cast<uint8_t>(count >> 8);
    bytes[6] = static_cast<uint8_t>(count >> 16);
    bytes[7] = static_cast<uint8_t>(count >> 24);
}

UsbChannel::Exchange::Exchange(const UsbChannel& channel) : mutex_(channel.exchangeMutex_) {
    if (mutex_.try_lock()) return;
    // Waiting for another library thread's exchange: the virtual clock must
    // not wait for this thread to sleep before it lets that one's time run.
    platform::BlockedOnThread blocked;
    mutex_.lock();
}

UsbChannel::UsbChannel() = default;

UsbChannel::~UsbChannel() { CloseDevice(); }

namespace {

bool IsAcceptedIdentity(const platform::DeviceDescriptor& d) {
    return platform::IsAcceptedIdentity(d.vendorId, d.productId);
}

}  // namespace

bool UsbChannel::OpenDevice(const char* path) {
    // A previous device is closed first: one device per channel.
    CloseDevice();
    if (path == nullptr) return false;
    return AdoptDevice(platform::OpenTransport(path));
}

bool UsbChannel::AdoptDevice(std::unique_ptr<platform::Transport> transport) {
    CloseDevice();
    if (!transport) return false;
    // The checks talk to the transport directly: the channel takes it only
    // once they have all passed, so a refused device is closed on return
    // (the transport's destructor) and never becomes the library's clock.
    platform::DeviceDescriptor descriptor;
    if (!transport->GetDescriptor(descriptor)) return false;
    if (!IsAcceptedIdentity(descriptor)) return false;
    uint8_t speed = 0;
    if (!transport->ControlRead(kRequestSpeed, 0, &speed, 1)) return false;

    Exchange exchange(*this);
    handle = std::move(transport);
    selected_ = 0;
    usbSpeed = (speed & 0x08) ? 1 : 2;
    deviceRelease = descriptor.release;
    // A device with its own clock (the virtual scanner) runs the library's
    // time for as long as it is open.
    if (platform::Clock* clock = handle->DeviceClock()) platform::UseClock(clock);
    return true;
}

bool UsbChannel::CloseDevice() {
    Exchange exchange(*this);
    selected_ = 0;
    if (handle) {
        if (handle->DeviceClock() != nullptr) platform::UseClock(nullptr);
        handle.reset();
    }
    return true;
}

bool UsbChannel::ControlWrite(uint8_t value, uint8_t index, uint32_t length, const uint8_t* data) {
    Exchange exchange(*this);
    if (!handle) return false;
    // A one-byte register request selects a register or port; a failed one
    // leaves the device's selection unknown.
    if (value == kRequestRegisterWrite && length == 1) selected_ = 0;
    const bool ok = handle->ControlWrite(value, index, data, length);
    if (ok && value == kRequestRegisterWrite && length == 1 && data != nullptr) selected_ = data[0];
    return ok;
}

bool UsbChannel::ControlRead(uint8_t value, uint8_t index, uint32_t length, uint8_t* buffer) {
    Exchange exchange(*this);
    if (!handle) return false;
    return handle->ControlRead(value, index, buffer, length);
}

namespace {
constexpr int kEmptyTransferBudget = 5;
}

bool UsbChannel::BulkWrite(const uint8_t* data, uint32_t count, BulkHeader& header) {
    Exchange exchange(*this);
    if (!handle) return false;
    int budget = kEmptyTransferBudget;
    while (count > 0) {
        const uint32_t chunk = std::min(count, kBulkChunk);
        if (!ControlWrite(kRequestBulkHeader, 0, sizeof header.bytes, header.bytes)) return false;
        // The next chunk's header announces the size of the chunk written now.
        header.SetCount(chunk);
        uint32_t written = 0;
        if (!handle->BulkWrite(data, chunk, &written)) return false;
        written = std::min(written, chunk);
        if (written == 0) {
            if (--budget == 0) return false;
        } else {
            budget = kEmptyTransferBudget;
        }
        data += written;
        count -= written;
    }
    return true;
}

bool UsbChannel::BulkRead(uint8_t* data, uint32_t count, BulkHeader& header) {
    Exchange exchange(*this);
    if (!handle) return false;
    if (!ControlWrite(kRequestBulkHeader, 0, sizeof header.bytes, header.bytes)) return false;
    int budget = kEmptyTransferBudget;
    while (count > 0) {
        const uint32_t chunk = std::min(count, kBulkChunk);
        uint32_t got = 0;
        if (!handle->BulkRead(data, chunk, &got)) return false;
        got = std::min(got, chunk);  // a transport never moves more than asked
        if (got == 0) {
            if (--budget == 0) return false;
        } else {
            budget = kEmptyTransferBudget;
        }
        data += got;
        count -= got;
    }
    return true;
}

}  // namespace xtr::device
