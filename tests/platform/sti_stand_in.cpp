// The stand-in device layer for the still-image transport's tests (see
// sti_stand_in.h).
#include "sti_stand_in.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/virtual_scanner.h"

namespace xtr::test::sti {
namespace {

// The state behind all the redirected system calls. Devices are held by pointer so that the
// addresses in the handle map, and the references given to tests, survive growth of the vector.
// The map does not own them.
struct Table {
    std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;
    std::map<HANDLE, Device*> handles;
    // Advances by 4 with each successful open and is not rewound by Reset. A handle kept from an
    // earlier test therefore matches nothing and is answered with ERROR_INVALID_HANDLE.
    uintptr_t nextHandle = 0x5171000;
    std::vector<Call> log;
    int badCloses = 0;
};

// Built on first use, so no order of static initialisation between source files matters.
Table& TheTable() {
    static Table table;
    return table;
}

// Records the call and sets the thread's last error the way the system does.
BOOL Finish(Table& table, Call& call, bool ok, DWORD error) {
    // The caller holds the table's mutex, as the log is changed here. The call is copied into the
    // log, so details such as the byte count must be filled in beforehand. Success leaves the
    // thread's last error as it was.
    call.ok = ok;
    call.error = ok ? 0 : error;
    table.log.push_back(call);
    if (!ok) SetLastError(error);
    return ok ? TRUE : FALSE;
}

// Null means a handle that was not issued, or was closed or dropped by Reset. The mutex must be
// held.
Device* Find(Table& table, HANDLE handle) {
    const auto it = table.handles.find(handle);
    return it == table.handles.end() ? nullptr : it->second;
}

// Low byte first whatever the host's order: 0x1234 is stored as 34 12.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Destroys the devices, so references obtained from AddScanner end here. Devices and handles go
// under one lock, which keeps another thread from finding a handle whose device is gone.
void Reset() {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.devices.clear();
    table.handles.clear();
    table.log.clear();
    table.badCloses = 0;
}

// The returned reference stays valid until Reset. Tests set its fields without the lock, so this
// belongs before other threads start using the device.
Device& AddScanner(const char* path, const char* options) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto device = std::make_unique<Device>();
    device->path = path;
    device->scanner = sim::OpenVirtualScanner(options);
    table.devices.push_back(std::move(device));
    return *table.devices.back();
}

// Returns the live vector without locking. Read it while no other thread is making calls, and do
// not keep iterators across further calls, since each one appends.
const std::vector<Call>& Log() { return TheTable().log; }

void ClearLog() {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.log.clear();
}

int OpenHandles() {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    return static_cast<int>(table.handles.size());
}

int BadCloses() { return TheTable().badCloses; }

}  // namespace xtr::test::sti

using namespace xtr::test::sti;

HANDLE XtrStiCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                         DWORD disposition, DWORD flags, HANDLE) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    Call call;
    call.kind = Call::kOpen;
    call.access = access;
    call.share = share;
    call.disposition = disposition;
    call.flags = flags;
    Device* device = nullptr;
    // The search does not stop at the first match, so of two devices with the same path the one
    // added last is opened.
    for (auto& candidate : table.devices) {
        if (path != nullptr && candidate->path == path) device = candidate.get();
    }
    DWORD error = 0;
    // The order decides which error is seen: a device that is gone reports ERROR_FILE_NOT_FOUND
    // even when an open error is also set for it.
    if (device == nullptr || device->gone) {
        error = ERROR_FILE_NOT_FOUND;
    } else if (device->openError != 0) {
        error = device->openError;
    } else if (disposition != OPEN_EXISTING) {
        error = ERROR_ACCESS_DENIED;  // a device cannot be created or truncated
    }
    if (error != 0) {
        Finish(table, call, false, error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(table.nextHandle);
    table.nextHandle += 4;
    table.handles[handle] = device;
    Finish(table, call, true, 0);
    return handle;
}

BOOL XtrStiDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                           DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    Call call;
    call.kind = Call::kIoctl;
    call.code = code;
    call.inSize = inSize;
    call.outSize = outSize;
    // Cleared before any check, so that every failure below reports zero bytes.
    if (returned != nullptr) *returned = 0;
    Device* device = Find(table, handle);
    if (device == nullptr) return Finish(table, call, false, ERROR_INVALID_HANDLE);
    if (overlapped != nullptr || returned == nullptr) {
        return Finish(table, call, false, ERROR_INVALID_PARAMETER);
    }
    if (device->gone) return Finish(table, call, false, ERROR_DEVICE_NOT_CONNECTED);
    auto* output = static_cast<uint8_t*>(out);

    if (code == kIoctlGetDeviceDescriptor) {
        if (output == nullptr || outSize < 8) {
            return Finish(table, call, false, ERROR_INSUFFICIENT_BUFFER);
        }
        xtr::platform::DeviceDescriptor descriptor;
        if (!device->scanner || !device->scanner->GetDescriptor(descriptor)) {
            return Finish(table, call, false, ERROR_GEN_FAILURE);
        }
        uint8_t bytes[8];
        // A nonzero id set on the device replaces the one from the scanner's descriptor; zero
        // means no override.
        Put16(bytes + 0, device->vendorId != 0 ? device->vendorId : descriptor.vendorId);
        Put16(bytes + 2, device->productId != 0 ? device->productId : descriptor.productId);
        Put16(bytes + 4, descriptor.release);
        Put16(bytes + 6, descriptor.languageId);
        // A descriptorBytes below 8 produces a short answer that still succeeds. With 4, only the
        // vendor and product ids are written and 4 is returned, which lets a test check that the
        // caller looks at the count.
        const DWORD count = std::min<DWORD>(device->descriptorBytes, 8);
        std::memcpy(output, bytes, count);
        *returned = count;
        call.moved = count;
        return Finish(table, call, true, 0);
    }

    if (code != kIoctlWriteRegisters && code != kIoctlReadRegisters) {
        return Finish(table, call, false, ERROR_INVALID_FUNCTION);
    }
    if (in == nullptr || inSize != kBlockBytes) {
        return Finish(table, call, false, ERROR_INVALID_PARAMETER);
    }
    const auto* bytes = static_cast<const uint8_t*>(in);
    // The fields are copied one by one from their byte offsets, which needs no alignment of the
    // input. The pointer's size depends on the build, so the index has its offset in a constant.
    std::memcpy(&call.block.uOffset, bytes + 0, 4);
    std::memcpy(&call.block.uLength, bytes + 4, 4);
    std::memcpy(&call.block.pbyData, bytes + 8, sizeof(void*));
    std::memcpy(&call.block.uIndex, bytes + kBlockIndexOffset, 4);
    const DriverIoBlock& block = call.block;
    // Request and index are single bytes on the device side. Checked before the casts below, which
    // would otherwise turn 0x100 into 0.
    if (block.uOffset > 0xFF || block.uIndex > 0xFF) {
        return Finish(table, call, false, ERROR_INVALID_PARAMETER);
    }
    const auto request = static_cast<uint8_t>(block.uOffset);
    const auto index = static_cast<uint8_t>(block.uIndex);
    if (code == kIoctlWriteRegisters) {
        if (block.uLength > 0 && block.pbyData == nullptr) {
            return Finish(table, call, false, ERROR_INVALID_PARAMETER);
        }
        // Logged ahead of the transfer, so a write that the scanner rejects still shows its bytes
        // in the log.
        call.data.assign(block.pbyData, block.pbyData + block.uLength);
        if (!device->scanner->ControlWrite(request, index, block.pbyData, block.uLength)) {
            return Finish(table, call, false, ERROR_GEN_FAILURE);
        }
        return Finish(table, call, true, 0);
    }
    // A read hands its data back in the output buffer; the block carries no
    // pointer.
    if (block.pbyData != nullptr || output == nullptr || outSize < block.uLength) {
        return Finish(table, call, false, ERROR_INVALID_PARAMETER);
    }
    if (!device->scanner->ControlRead(request, index, output, block.uLength)) {
        return Finish(table, call, false, ERROR_GEN_FAILURE);
    }
    *returned = block.uLength;
    call.moved = block.uLength;
    return Finish(table, call, true, 0);
}

namespace {

// Common body of ReadFile and WriteFile; the kind selects the log entry and the direction. The
// injected faults are tested in a fixed order, so a device that is gone reports that even if it is
// also set to time out.
BOOL Pipe(Call::Kind kind, HANDLE handle, void* buffer, DWORD count, LPDWORD moved,
          LPOVERLAPPED overlapped) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    Call call;
    call.kind = kind;
    call.requested = count;
    call.overlapped = overlapped != nullptr;
    Device* device = Find(table, handle);
    if (device == nullptr) return Finish(table, call, false, ERROR_INVALID_HANDLE);
    // Synchronous I/O names the count's destination; overlapped I/O on a
    // handle opened without FILE_FLAG_OVERLAPPED is not what the driver
    // serves here.
    if (moved == nullptr || overlapped != nullptr) {
        return Finish(table, call, false, ERROR_INVALID_PARAMETER);
    }
    *moved = 0;
    if (device->gone) return Finish(table, call, false, ERROR_DEVICE_NOT_CONNECTED);
    if (device->bulkTimesOut) return Finish(table, call, false, ERROR_SEM_TIMEOUT);
    if (count > 0 && buffer == nullptr) return Finish(table, call, false, ERROR_NOACCESS);
    // Makes the next calls succeed with zero bytes moved. With emptyCalls at 2, two calls return
    // nothing and the third reaches the scanner. Calls that fail one of the checks above do not
    // use up the count.
    if (device->emptyCalls > 0) {
        --device->emptyCalls;
        return Finish(table, call, true, 0);
    }
    // Caps one call to provoke partial transfers: a request for 512 bytes with a limit of 100
    // succeeds with at most 100 moved. Zero means no cap.
    const uint32_t want = device->bulkLimit != 0 ? std::min<uint32_t>(count, device->bulkLimit) : count;
    uint32_t got = 0;
    const bool ok = kind == Call::kRead
                        ? device->scanner->BulkRead(static_cast<uint8_t*>(buffer), want, &got)
                        : device->scanner->BulkWrite(static_cast<const uint8_t*>(buffer), want, &got);
    if (!ok) return Finish(table, call, false, ERROR_GEN_FAILURE);
    *moved = got;
    call.moved = got;
    return Finish(table, call, true, 0);
}

}  // namespace

BOOL XtrStiReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD moved, LPOVERLAPPED overlapped) {
    return Pipe(Call::kRead, handle, buffer, count, moved, overlapped);
}

BOOL XtrStiWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD moved,
                     LPOVERLAPPED overlapped) {
    // The const is dropped only to share one signature; Pipe restores it before handing the buffer
    // to BulkWrite.
    return Pipe(Call::kWrite, handle, const_cast<void*>(buffer), count, moved, overlapped);
}

BOOL XtrStiCloseHandle(HANDLE handle) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    Call call;
    call.kind = Call::kClose;
    // Erasing is also the validity test, so closing a handle twice counts as a bad close the
    // second time. The device's state is not consulted: a handle to a device that is gone still
    // closes normally.
    if (table.handles.erase(handle) == 0) {
        ++table.badCloses;
        return Finish(table, call, false, ERROR_INVALID_HANDLE);
    }
    return Finish(table, call, true, 0);
}
