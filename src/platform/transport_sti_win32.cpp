// The Windows still-image driver transport: register requests travel as the
// driver's device I/O controls, tables and image data as plain synchronous
// reads and writes on the same handle.
#include <windows.h>

#include <cstddef>
#include <memory>

#include "platform/transport.h"
#include "platform/transport_backends.h"

namespace xtr::platform {
namespace {

// The driver's I/O control codes (METHOD_BUFFERED, FILE_ANY_ACCESS, device
// type 0x8000).
constexpr DWORD kIoctlReadRegisters = 0x8000200C;
constexpr DWORD kIoctlWriteRegisters = 0x80002010;
constexpr DWORD kIoctlGetDeviceDescriptor = 0x80002018;

// The input block of both register I/O controls. On 32-bit Windows, the
// driver's target, it is four 32-bit words; the data field is a pointer in
// the driver's own definition and so follows the process's pointer width.
struct IoBlock {
    uint32_t uOffset;  // request value
    uint32_t uLength;  // data bytes
    uint8_t* pbyData;  // write: the data; read: null (data comes back as output)
    uint32_t uIndex;   // index byte
};
#if !defined(_WIN64)
static_assert(sizeof(IoBlock) == 16, "the driver expects a 16-byte block");
static_assert(offsetof(IoBlock, uIndex) == 12, "uIndex at offset 12");
#endif

class StillImageTransport final : public Transport {
public:
    explicit StillImageTransport(HANDLE handle) : handle_(handle) {}
    ~StillImageTransport() override { CloseHandle(handle_); }
    StillImageTransport(const StillImageTransport&) = delete;
    StillImageTransport& operator=(const StillImageTransport&) = delete;

    bool GetDescriptor(DeviceDescriptor& out) override {
        uint8_t bytes[8] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(handle_, kIoctlGetDeviceDescriptor, nullptr, 0, bytes, sizeof bytes,
                             &returned, nullptr) ||
            returned < sizeof bytes) {
            return false;  // a short descriptor would identify nothing
        }
        out.vendorId = LittleEndian16(bytes + 0);
        out.productId = LittleEndian16(bytes + 2);
        out.release = LittleEndian16(bytes + 4);
        out.languageId = LittleEndian16(bytes + 6);
        return true;
    }

    bool ControlWrite(uint8_t request, uint8_t index, const uint8_t* data, uint32_t length) override {
        if (length > 0 && data == nullptr) {
            return false;
        }
        IoBlock block{request, length, const_cast<uint8_t*>(data), index};
        DWORD returned = 0;
        return DeviceIoControl(handle_, kIoctlWriteRegisters, &block, sizeof block, nullptr, 0,
                               &returned, nullptr) != 0;
    }

    bool ControlRead(uint8_t request, uint8_t index, uint8_t* data, uint32_t length) override {
        if (length > 0 && data == nullptr) {
            return false;
        }
        IoBlock block{request, length, nullptr, index};
        DWORD returned = 0;
        return DeviceIoControl(handle_, kIoctlReadRegisters, &block, sizeof block, data,
                               static_cast<DWORD>(length), &returned, nullptr) != 0;
    }

    bool BulkWrite(const uint8_t* data, uint32_t count, uint32_t* written) override {
        if (written == nullptr) {
            return false;
        }
        DWORD moved = 0;
        const BOOL ok = WriteFile(handle_, data, static_cast<DWORD>(count), &moved, nullptr);
        *written = ok ? static_cast<uint32_t>(moved) : 0;
        return ok != 0;
    }

    bool BulkRead(uint8_t* data, uint32_t count, uint32_t* read) override {
        if (read == nullptr) {
            return false;
        }
        DWORD moved = 0;
        const BOOL ok = ReadFile(handle_, data, static_cast<DWORD>(count), &moved, nullptr);
        *read = ok ? static_cast<uint32_t>(moved) : 0;
        return ok != 0;
    }

private:
    static uint16_t LittleEndian16(const uint8_t* bytes) {
        return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }

    HANDLE handle_;
};

}  // namespace

std::unique_ptr<Transport> OpenStillImageTransport(const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<StillImageTransport>(handle);
}

}  // namespace xtr::platform
