// The ASIC register file: register protocol, shadow, read-back rule and the
// memory windows.
#include "platform/clock.h"
#include "device/usb_channel.h"

namespace xtr::device {

namespace {
constexpr int kRegisterTries = 5;
constexpr uint32_t kRetrySleepMs = 10;
// A write that took longer than this may have been lost on the way; such
// writes are read back when the register holds state.
constexpr uint32_t kSlowWriteMs = 100;
}  // namespace

bool UsbChannel::IsReadBackRegister(uint8_t r) {
    return (r >= 0x01 && r <= 0x0C) || (r >= 0x10 && r <= 0x27) || (r >= 0x29 && r <= 0x39) ||
           (r >= 0x3D && r <= 0x3F) || (r >= 0x50 && r <= 0x6A) || (r >= 0x70 && r <= 0x88) ||
           (r >= 0x90 && r <= 0x9B) || (r >= 0x9D && r <= 0xA5);
}

bool UsbChannel::ReadRegister(uint8_t reg, uint8_t& destination) {
    Exchange exchange(*this);
    // Select the register, then read it; each step tried five times.
    bool selected = false;
    for (int i = 0; i < kRegisterTries; ++i) {
        if (ControlWrite(kRequestRegisterWrite, 0, 1, &reg)) {
            selected = true;
            break;
        }
        platform::SleepMs(kRetrySleepMs);
    }
    if (!selected) return false;
    for (int i = 0; i < kRegisterTries; ++i) {
        uint8_t value = 0;
        if (ControlRead(kRequestRegisterRead, 0, 1, &value)) {
            destination = value;
            return true;
        }
        platform::SleepMs(kRetrySleepMs);
    }
    return false;
}

bool UsbChannel::WriteRegister(uint8_t reg, uint8_t value) {
    Exchange exchange(*this);
    const uint32_t t0 = platform::TickCount();
    const uint8_t data[2] = {reg, value};
    bool written = false;
    for (int i = 0; i < kRegisterTries; ++i) {
        if (ControlWrite(kRequestRegisterWrite, 0, 2, data)) {
            written = true;
            break;
        }
        platform::SleepMs(kRetrySleepMs);
    }
    if (!written) return false;
    const uint32_t t1 = platform::TickCount();
    if (t1 - t0 > kSlowWriteMs && IsReadBackRegister(reg)) {
        uint8_t readBack = 0;
        if (!ReadRegister(reg, readBack) || readBack != value) return false;
    }
    registerShadow[reg] = value;
    return true;
}

bool UsbChannel::SetRegisterBits(uint8_t reg, int hi, int lo, uint32_t value) {
    Exchange exchange(*this);
    // Based on the shadow, not on the device: the shadow keeps the new value
    // even when the write fails.
    registerShadow[reg] = SetBits(registerShadow[reg], hi, lo, value);
    return WriteRegister(reg, registerShadow[reg]);
}

bool UsbChannel::WriteRegister16(uint8_t reg, uint32_t value) {
    return WriteRegister(reg, static_cast<uint8_t>(value >> 8)) &&
                   WriteRegister(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(value))
               ? 1
               : 0;
}

bool UsbChannel::WriteRegister24(uint8_t reg, uint32_t value) {
    return WriteRegister(reg, static_cast<uint8_t>(value >> 16)) &&
                   WriteRegister(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(value >> 8)) &&
                   WriteRegister(static_cast<uint8_t>(reg + 2), static_cast<uint8_t>(value))
               ? 1
               : 0;
}

bool UsbChannel::ReadRegister16(uint8_t reg, uint16_t& destination) {
    uint8_t hi = 0, lo = 0;
    if (!ReadRegister(reg, hi) || !ReadRegister(static_cast<uint8_t>(reg + 1), lo)) return false;
    destination = static_cast<uint16_t>(hi << 8 | lo);
    return true;
}

bool UsbChannel::ReadRegister24(uint8_t reg, uint32_t& destination) {
    uint8_t b2 = 0, b1 = 0, b0 = 0;
    if (!ReadRegister(reg, b2) || !ReadRegister(static_cast<uint8_t>(reg + 1), b1) ||
        !ReadRegister(static_cast<uint8_t>(reg + 2), b0))
        return false;
    destination = static_cast<uint32_t>(b2) << 16 | static_cast<uint32_t>(b1) << 8 | b0;
    return true;
}

bool UsbChannel::ReadAllRegisters() {
    // A failed read leaves that cell as it was; the sweep goes on.
    for (int i = 0; i < 256; ++i) {
        (void)ReadRegister(static_cast<uint8_t>(i), registerShadow[i]);
    }
    return true;
}

bool UsbChannel::WriteUsbRegister(uint8_t index, uint8_t value) {
    return ControlWrite(kRequestUsbRegister, index, 1, &value);
}

bool UsbChannel::WriteMemory(uint16_t address, uint32_t count, const uint8_t* data) {
    Exchange exchange(*this);
    if (!WriteRegister16(0x5B, address)) return false;
    const uint8_t port = kPortMemory;
    if (!ControlWrite(kRequestRegisterWrite, 0, 1, &port)) return false;
    BulkHeader header = BulkHeader::Make(1, count);
    if (!BulkWrite(data, count, header)) return false;
    return WriteRegister16(0x5B, 0);
}

bool UsbChannel::WriteShadingMemory(uint32_t address, uint32_t count, const uint8_t* data) {
    Exchange exchange(*this);
    if (!WriteRegister24(0x29, address)) return false;
    const uint8_t port = kPortShading;
    if (!ControlWrite(kRequestRegisterWrite, 0, 1, &port)) return false;
    BulkHeader header = BulkHeader::Make(1, count);
    return BulkWrite(data, count, header);
}

bool UsbChannel::SelectImageData() {
    Exchange exchange(*this);
    const uint8_t port = kPortImage;
    return ControlWrite(kRequestRegisterWrite, 0, 1, &port);
}

bool UsbChannel::ReadImageData(uint8_t* buffer, uint32_t count) {
    Exchange exchange(*this);
    // A query on another thread may have selected a register since the
    // reader selected the image port: select it again rather than have the
    // device refuse the read.
    if (selected_ != kPortImage && !SelectImageData()) return false;
    BulkHeader header = BulkHeader::Make(0, count);
    return BulkRead(buffer, count, header);
}

}  // namespace xtr::device
