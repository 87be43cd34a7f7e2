// The Windows platform layer across processes: the shared block between two
// processes (and zeroed once the last one has gone), the call lock that
// keeps one process's exported call waiting until the other's returns and
// that a killed holder does not keep, and the DLL's load and unload (the
// module goes, and with it the handles of the shared block and call lock).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/scan_claim.h"
#include "platform/shared_block.h"
#include "xtrb5152.h"

namespace xtr::platform {
namespace {

// A Unix path (as CMake names build products) in the form Wine opens from
// any current drive: Wine maps the Unix root to drive Z:.
std::string WindowsPath(const std::string& path) {
    std::string out = path[0] == '/' ? "Z:" + path : path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

std::string HolderPath() {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + "xtr_windows_lock_holder.exe";
}

// A named manual-reset event with a name unique to this test run.
struct Event {
    explicit Event(const char* role) {
        static int counter = 0;
        name = "xtr-test-" + std::to_string(GetCurrentProcessId()) + "-" + role + "-" +
               std::to_string(++counter);
        handle = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    }
    ~Event() { CloseHandle(handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    std::string name;
    HANDLE handle = nullptr;
};

// The helper program, started with `arguments`.
struct Holder {
    explicit Holder(const std::string& arguments) {
        std::string command = "\"" + HolderPath() + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &info) != 0;
    }
    ~Holder() {
        if (!started) return;
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Its exit code; -1 when it has not ended within the watchdog's minute.
    long Join() {
        if (!started || WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        return static_cast<long>(code);
    }

    // Waits for `event`, or for the process to end first (false).
    bool Await(const Event& event) {
        HANDLE both[] = {event.handle, info.hProcess};
        return started && WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0;
    }

    bool started = false;
    PROCESS_INFORMATION info{};
};

// The tests run in one process when the program runs on its own: the
// exports keep the block they attached first, so only the first test, which
// calls none, detaches.
using WindowsProcesses = ::testing::Test;

TEST_F(WindowsProcesses, SharedBlockIsSharedAndZeroAfterTheLastProcess) {
    DetachSharedState();
    SharedState* block = AttachSharedState();
    ASSERT_TRUE(SharedStateIsShared());
    EXPECT_EQ(block->leadEdgeOffset, 0);

    Event written("written");
    Holder writer("write 4242 " + written.name);
    ASSERT_TRUE(writer.started);
    EXPECT_EQ(writer.Join(), 0);
    EXPECT_EQ(block->leadEdgeOffset, 4242) << "the other process's write is seen here";
    Holder reader("read");
    EXPECT_EQ(reader.Join(), 4242) << "while this process stays attached, the block lives";

    DetachSharedState();
    Holder later("read");
    EXPECT_EQ(later.Join(), 0) << "the block goes with the last process that held it";
}

// Runs TerminateScanner, a locked export, on a thread of its own.
struct ExportCall {
    ExportCall() : thread([this] { result = TerminateScanner(0); done = true; }) {}
    ~ExportCall() { thread.join(); }
    // Waits at most a minute (a watchdog: a call that never gets the lock
    // waits forever).
    bool Finished() {
        for (int i = 0; i < 6000 && !done; ++i) Sleep(10);
        return done;
    }
    std::atomic<bool> done{false};
    XTR_BOOL result = 0;
    std::thread thread;
};

TEST_F(WindowsProcesses, AnExportWaitsUntilTheOtherProcessesCallReturns) {
    Event ready("ready");
    Event release("release");
    Holder holder("hold " + ready.name + " " + release.name);
    ASSERT_TRUE(holder.Await(ready)) << "the holder took the lock";
    EXPECT_EQ(AttachSharedState()->busy, 1u) << "the holder's call is running";
    EXPECT_FALSE(TryLockCall());

    {
        ExportCall call;
        Sleep(300);  // room for a lock that does not exclude to let the call through
        EXPECT_FALSE(call.done) << "the call ran while the other process held the lock";
        ASSERT_TRUE(SetEvent(release.handle));
        EXPECT_TRUE(call.Finished());
        EXPECT_EQ(call.result, 1);
    }
    EXPECT_EQ(holder.Join(), 0);
    EXPECT_EQ(AttachSharedState()->busy, 0u);
}

TEST_F(WindowsProcesses, AKilledHolderDoesNotBlockTheOthers) {
    Event ready("ready");
    Event release("release");  // never set: the holder is killed instead
    Holder holder("hold " + ready.name + " " + release.name);
    ASSERT_TRUE(holder.Await(ready));
    ASSERT_TRUE(TerminateProcess(holder.info.hProcess, 9));
    EXPECT_EQ(holder.Join(), 9);

    ExportCall call;
    ASSERT_TRUE(call.Finished()) << "the call waits for a dead holder";
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(AttachSharedState()->busy, 0u) << "the next call clears what the dead one left";
    ASSERT_TRUE(TryLockCall());
    UnlockCall();
}

// The scan claim between processes: one scan on the device at a time, the
// claim of a process that dies is free again, and a claim let go is free.
TEST_F(WindowsProcesses, OneScanAtATimeAcrossProcesses) {
    Event ready("claimed");
    Event release("release");
    {
        Holder holder("claim " + ready.name + " " + release.name);
        ASSERT_TRUE(holder.Await(ready));
        EXPECT_FALSE(TryClaimScan()) << "a second scan while another process's scan runs";
        ASSERT_TRUE(TerminateProcess(holder.info.hProcess, 9));
        EXPECT_EQ(holder.Join(), 9);
    }
    ASSERT_TRUE(TryClaimScan()) << "the claim of a killed process stays taken";
    {
        Holder other("tryclaim");
        EXPECT_EQ(other.Join(), 5) << "another process claimed a scan this process holds";
    }
    ReleaseScanClaim();
    Holder after("tryclaim");
    EXPECT_EQ(after.Join(), 0) << "a claim let go stays taken";
}

// ---- The DLL ----

// The named objects behind the shared block and the call lock: they exist
// while a process holds a handle to them.
bool SharedObjectsExist() {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\xtrb5152-SharedState");
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\xtrb5152-CallLock");
    const bool exist = mapping != nullptr || mutex != nullptr;
    if (mapping != nullptr) CloseHandle(mapping);
    if (mutex != nullptr) CloseHandle(mutex);
    return exist;
}

constexpr const char* kExports[] = {
    "DoCalibration", "FindScannerEx", "GetADFMode", "GetAGData", "GetCalibrationStatus",
    "GetDataStatus", "GetScannerAbilitySize", "GetScannerAbilityXp", "GetScannerStatus",
    "GetTPUMode", "GetVeskoAPIVersion", "InitialButton", "InitializeScanner", "LampControl1",
    "MoveCarriage1", "ReadPushButton", "ReadScan", "SetAGData", "SetGamma", "SetLamp",
    "SetScanParameter", "StartScanEx", "StopScanEx", "TerminateScanner", "TestScanner"};

template <typename Function>
Function Export(HMODULE dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// One load, calls through the exports, and the unload. The device path is
// the still-image driver's (none is attached here): the virtual scanner
// keeps state per calling thread in thread_local objects, and the C++
// runtime then keeps the DLL loaded until that thread ends.
void LoadUseAndUnload() {
    HMODULE dll = LoadLibraryA(WindowsPath(XTR_DLL).c_str());
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();
    for (const char* name : kExports) {
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    }
    auto version = Export<XTR_BOOL (*)(XTR_IGNORED, uint32_t*)>(dll, "GetVeskoAPIVersion");
    auto find = Export<XTR_BOOL (*)(XTR_IGNORED, const char*)>(dll, "FindScannerEx");
    auto status = Export<XTR_BOOL (*)(XTR_IGNORED, uint16_t*)>(dll, "GetScannerStatus");
    auto terminate = Export<XTR_BOOL (*)(XTR_IGNORED)>(dll, "TerminateScanner");
    ASSERT_TRUE(version && find && status && terminate);
    uint32_t value = 7;
    EXPECT_EQ(version(0, &value), 1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(find(0, "\\\\.\\Usbscan9"), 0);
    uint16_t code = 0;
    EXPECT_EQ(status(0, &code), 1);
    EXPECT_EQ(code, XTR_STATUS_OPEN_FAILED);
    EXPECT_EQ(terminate(0), 1);  // takes the call lock: attaches the shared block
    EXPECT_TRUE(SharedObjectsExist());
    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_FALSE(SharedObjectsExist()) << "the unload closes the shared block and the call lock";
    EXPECT_EQ(GetModuleHandleA("XTRB5152.dll"), nullptr) << "still loaded after the unload";
}

TEST_F(WindowsProcesses, LoadAndUnloadReleaseTheDllAndItsNamedObjects) {
    // This process's own attach (the tests above, when they ran here too)
    // would keep the named objects alive.
    DetachSharedState();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LoadUseAndUnload();
    }
}

}  // namespace
}  // namespace xtr::platform
