// A stand-in for the Windows still-image driver's device, for the tests of
// the still-image transport. The transport's system calls (CreateFileA,
// DeviceIoControl, ReadFile, WriteFile, CloseHandle) are redirected here by
// sti_redirect.h. A device is a path in a table, backed by a virtual scanner:
// the register I/O controls carry the scanner's control requests, the pipe
// reads and writes its bulk transfers. Faults are switched per device, and
// every call is logged for the tests to inspect.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/transport.h"

namespace xtr::test::sti {

// The driver's I/O control codes, as the driver's interface defines them:
// device type 0x8000, functions 0x803 to 0x806, METHOD_BUFFERED.
constexpr DWORD kIoctlReadRegisters = 0x8000200C;
constexpr DWORD kIoctlWriteRegisters = 0x80002010;
constexpr DWORD kIoctlGetDeviceDescriptor = 0x80002018;

// The register I/O controls' input block as the driver reads it: three
// 32-bit words and a data pointer of the caller's own width, at fixed
// offsets. On 32-bit Windows, the driver's own target, the block is 16
// bytes: request at 0, length at 4, data pointer at 8, index at 12. A
// 64-bit process's pointer is 8 bytes at 8 and the block 24 bytes (index
// at 16, then padding). The stand-in decodes the bytes it is given at these
// offsets, not through the transport's own structure.
constexpr DWORD kBlockIndexOffset = 8 + sizeof(void*);
constexpr DWORD kBlockBytes = sizeof(void*) == 4 ? 16 : 24;

// A block as decoded.
struct DriverIoBlock {
    uint32_t uOffset;
    uint32_t uLength;
    uint8_t* pbyData;
    uint32_t uIndex;
};

struct Device {
    std::string path;
    std::unique_ptr<platform::Transport> scanner;  // the device's far side
    DWORD openError = 0;         // CreateFileA fails with this error
    bool gone = false;           // unplugged: every call on an open handle fails
    bool bulkTimesOut = false;   // pipe calls fail after the driver's time-out
    uint32_t bulkLimit = 0;      // when not 0, at most this many bytes per pipe call
    uint32_t emptyCalls = 0;     // the next pipe calls that succeed moving nothing
    uint32_t descriptorBytes = 8;  // bytes the descriptor request returns
    // Descriptor override (vendor, product); 0: the scanner's own.
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

struct Call {
    enum Kind { kOpen, kIoctl, kRead, kWrite, kClose } kind = kOpen;
    DWORD code = 0;              // I/O control code
    DWORD inSize = 0;
    DWORD outSize = 0;
    DriverIoBlock block{};       // register I/O controls: the block as received
    std::vector<uint8_t> data;   // control write: the bytes the block pointed to
    DWORD requested = 0;         // pipes: bytes asked for
    DWORD moved = 0;             // pipes and reads: bytes moved
    bool ok = false;
    DWORD error = 0;             // GetLastError after a failure
    // Open: the arguments as given.
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
    bool overlapped = false;     // pipes: an OVERLAPPED was passed
};

// Empties the device table and the log.
void Reset();
// Adds a device at `path` backed by a virtual scanner opened with `options`.
Device& AddScanner(const char* path, const char* options);
const std::vector<Call>& Log();
void ClearLog();
// Handles the transport holds open right now, and closes of handles that
// were not open (a double close).
int OpenHandles();
int BadCloses();

}  // namespace xtr::test::sti

// The redirected calls, with the system's signatures.
HANDLE XtrStiCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL XtrStiDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                           DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
BOOL XtrStiReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD moved,
                    LPOVERLAPPED overlapped);
BOOL XtrStiWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD moved,
                     LPOVERLAPPED overlapped);
BOOL XtrStiCloseHandle(HANDLE handle);
