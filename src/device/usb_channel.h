// UsbChannel: the library's only path to the scanner, and the ASIC register
// file built on it.
//
// The channel opens a device through a platform transport, identifies it,
// learns its link speed, and offers the control and bulk primitives. The
// register-file operations (register_file.cpp) keep the 256-byte shadow of
// the ASIC's registers and reach its memories through the bulk ports.
// Every operation returns true for success and false for failure and stores no
// status code; callers turn a failure into their own code.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/bits.h"
#include "device/register_map.h"

namespace xtr::platform {
class Transport;
}

namespace xtr::device {

// The accepted identities are the transport's (platform::kAcceptedIdentities):
// the controller's own and the product's (also written as "HardwareIDx" in
// the profile).

// Request values of the register protocol.
constexpr uint8_t kRequestBulkHeader = 0x82;
constexpr uint8_t kRequestRegisterWrite = 0x83;  // 1 byte: select; 2 bytes: write
constexpr uint8_t kRequestRegisterRead = 0x84;
constexpr uint8_t kRequestUsbRegister = 0x8C;
constexpr uint8_t kRequestSpeed = 0x8E;

// Bulk ports selected with a one-byte 0x83 write.
constexpr uint8_t kPortMemory = 0x28;
constexpr uint8_t kPortShading = 0x3C;
constexpr uint8_t kPortImage = 0x45;

// Largest chunk handed to a pipe in one call.
constexpr uint32_t kBulkChunk = 0xF000;

// The 8-byte header sent with request 0x82 before every bulk transfer.
struct BulkHeader {
    uint8_t bytes[8];
    static BulkHeader Make(uint8_t direction, uint32_t count);
    uint32_t Count() const;
    void SetCount(uint32_t count);
};

class UsbChannel {
public:
    UsbChannel();
    virtual ~UsbChannel();
    UsbChannel(const UsbChannel&) = delete;
    UsbChannel& operator=(const UsbChannel&) = delete;

    // --- Device open and transfers ---
    // Opens the device at `path` and keeps it only when it answers with an
    // accepted identity and its link speed; otherwise nothing stays open.
    bool OpenDevice(const char* path);
    // The same checks on a transport opened elsewhere; the channel owns it
    // from here on and closes it at once when it is refused.
    bool AdoptDevice(std::unique_ptr<platform::Transport> transport);
    bool CloseDevice();
    bool IsOpen() const { return handle != nullptr; }
    bool ControlWrite(uint8_t value, uint8_t index, uint32_t length, const uint8_t* data);
    bool ControlRead(uint8_t value, uint8_t index, uint32_t length, uint8_t* buffer);
    bool BulkWrite(const uint8_t* data, uint32_t count, BulkHeader& header);
    bool BulkRead(uint8_t* data, uint32_t count, BulkHeader& header);

    // --- Register file ---
    bool ReadRegister(uint8_t reg, uint8_t& destination);
    bool WriteRegister(uint8_t reg, uint8_t value);
    bool SetRegisterBits(uint8_t reg, int hi, int lo, uint32_t value);
    // The same on a named field (register_map.h).
    bool SetRegisterBits(const RegisterField& field, uint32_t value) {
        return SetRegisterBits(field.reg, field.hi, field.lo, value);
    }
    // A named field of the shadow, shifted down.
    uint8_t ShadowField(const RegisterField& field) const {
        return FieldValue(registerShadow[field.reg], field);
    }
    bool WriteRegister16(uint8_t reg, uint32_t value);
    bool WriteRegister24(uint8_t reg, uint32_t value);
    bool ReadRegister16(uint8_t reg, uint16_t& destination);
    bool ReadRegister24(uint8_t reg, uint32_t& destination);
    bool ReadAllRegisters();
    bool WriteUsbRegister(uint8_t index, uint8_t value);
    bool WriteMemory(uint16_t address, uint32_t count, const uint8_t* data);
    bool WriteShadingMemory(uint32_t address, uint32_t count, const uint8_t* data);
    bool SelectImageData();
    bool ReadImageData(uint8_t* buffer, uint32_t count);

    // True for registers whose slow writes are read back.
    static bool IsReadBackRegister(uint8_t reg);

    // Serialises the device traffic of the threads that use the channel.
    // Every register access (select and read, write and read-back), memory
    // transfer and image read holds it for its whole exchange, so that a
    // query on the caller's thread cannot slip its register select between
    // the reader thread's port select and bulk read; CloseDevice waits for
    // the exchange in progress and later ones fail. Recursive: the
    // composite operations hold it across their steps.
    class Exchange {
    public:
        explicit Exchange(const UsbChannel& channel);
        ~Exchange() { mutex_.unlock(); }
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

    private:
        std::recursive_mutex& mutex_;
    };

    // --- Fields ---
    std::unique_ptr<platform::Transport> handle;  // null when closed
    uint8_t registerShadow[256] = {};
    uint32_t usbSpeed = 0;       // 1 = USB 1.1, 2 = USB 2.0, 0 before the first open
    uint32_t deviceRelease = 0;  // BCD, from the device descriptor

private:
    mutable std::recursive_mutex exchangeMutex_;
    // The register or port the device has selected, as far as this
    // channel's own transfers tell (0 after open): an image read selects the
    // image port again when something else was selected since.
    uint8_t selected_ = 0;
};

}  // namespace xtr::device
