// A scanner shared by processes, and a private directory that refuses the
// calibration file, through the exports (POSIX: a second process is
// spawned, directories are made with their modes). While another process's
// scan runs, StartScanEx and DoCalibration answer "scanner busy" until that
// scan stops or its process dies; a calibration whose cache file cannot be
// written fails with its own status.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/export_helpers.h"
#include "api/library_state.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "xtrb5152.h"

extern char** environ;

namespace {

using xtr::test::Status;

class ScanClaim : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/xtr-claim-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        const char* previous = getenv("TMPDIR");
        saved_ = previous != nullptr ? previous : "";
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        StopScanEx(0, 0);
        TerminateScanner(0);
        if (saved_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", saved_.c_str(), 1);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // FindScannerEx, InitializeScanner and SetLamp as a front end calls them.
    ::testing::AssertionResult Open(const std::string& device) {
        if (!FindScannerEx(0, device.c_str())) return ::testing::AssertionFailure() << "find";
        if (!InitializeScanner(0)) return ::testing::AssertionFailure() << "init " << std::hex << Status();
        uint16_t code = 0;
        for (int pass = 0; pass < 200; ++pass) {
            const XTR_BOOL ok = SetLamp(0, 1);
            code = Status();
            if (ok || (!XtrStatusCallSetLampAgain(code) && code != XTR_STATUS_MOTOR_RUNNING)) break;
            if (code == XTR_STATUS_MOTOR_RUNNING) xtr::platform::SleepMs(100);
        }
        if (code != 0) return ::testing::AssertionFailure() << "lamp " << std::hex << code;
        return ::testing::AssertionSuccess();
    }

    // ReadScan of `n` lines of `lineSize` bytes.
    XTR_BOOL Read(uint32_t n, uint32_t lineSize) {
        std::vector<uint8_t> buffer(static_cast<size_t>(n) * lineSize);
        return ReadScan(0, 0, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }

    std::string dir_, saved_;
};

// One device, two processes: while another process's scan runs, this one's
// StartScanEx (and DoCalibration) is refused with "scanner busy", until that
// scan stops, or until its process dies.
TEST_F(ScanClaim, SecondProcessCannotScanWhileAnotherScans) {
    const char* dir = dir_.c_str();
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ScanParameter p = xtr::test::WindowParameter(150, 2400, 2400, 4800, 960, 0, 8);
    ASSERT_EQ(SetScanParameter(0, &p), 1);
    ASSERT_TRUE(xtr::test::EnsureCalibrated(1));  // the worker's scan uses this calibration too

    auto spawn = [&](const std::string& ready, const std::string& stop) {
        char* argv[] = {const_cast<char*>(XTR_SCAN_WORKER), const_cast<char*>(ready.c_str()),
                        const_cast<char*>(stop.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, XTR_SCAN_WORKER, nullptr, nullptr, argv, environ), 0);
        return pid;
    };
    auto awaitStart = [](const std::string& ready) {
        for (int i = 0; i < 12000; ++i) {  // a watchdog of two minutes
            std::ifstream in(ready);
            std::string code;
            if (in >> code) return code;
            usleep(10000);
        }
        return std::string("none");
    };
    struct Ending {
        const char* name;
        bool kill;
    };
    for (const Ending e : {Ending{"stops", false}, Ending{"dies", true}}) {
        SCOPED_TRACE(e.name);
        const std::string ready = std::string(dir) + "/ready-" + e.name;
        const std::string stop = std::string(dir) + "/stop-" + e.name;
        const pid_t worker = spawn(ready, stop);
        ASSERT_GT(worker, 0);
        ASSERT_EQ(awaitStart(ready), "0000");
        ASSERT_EQ(SetScanParameter(0, &p), 1);
        EXPECT_EQ(StartScanEx(0, 0), 0);
        EXPECT_EQ(Status(), XTR_STATUS_SCANNER_BUSY);
        EXPECT_EQ(StopScanEx(0, 0), 1);
        EXPECT_EQ(DoCalibration(0, 0, 3, 0), 0);
        EXPECT_EQ(Status(), XTR_STATUS_SCANNER_BUSY);
        if (e.kill) {
            kill(worker, SIGKILL);
        } else {
            std::ofstream(stop) << "stop";
        }
        int status = 0;
        ASSERT_EQ(waitpid(worker, &status, 0), worker);
        XtrDataStatus data{};
        GetDataStatus(0, &data);
        ASSERT_EQ(StartScanEx(0, 0), 1) << std::hex << Status();
        EXPECT_EQ(Read(data.lines, data.lineSize), 1) << std::hex << Status();
        EXPECT_EQ(StopScanEx(0, 0), 1);
    }
}

// A calibration whose cache file cannot be written (a directory stands at
// its name) stored nothing: DoCalibration fails with its own status, the
// status query does not call it calibrated, and once the name is free the
// same calibration succeeds.
TEST_F(ScanClaim, CalibrationThatCannotBeStoredFails) {
    ASSERT_TRUE(Open("sim:noise=0,warm=1"));
    ScanParameter p = xtr::test::WindowParameter(300, 2400, 2400, 4800, 960, 0, 24);
    ASSERT_EQ(SetScanParameter(0, &p), 1);
    const std::string blocked = xtr::platform::TempDirectory() + "XTR5152A.shd";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_EQ(DoCalibration(0, 0, 3, 0), 0);
    EXPECT_EQ(Status(), XTR_STATUS_CALIBRATION_NOT_STORED);
    uint8_t state = 0xEE;
    ASSERT_EQ(GetCalibrationStatus(0, &state), 1);
    EXPECT_EQ(state, 2);
    ASSERT_EQ(rmdir(blocked.c_str()), 0);
    ASSERT_EQ(SetScanParameter(0, &p), 1);
    EXPECT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << Status();
    ASSERT_EQ(GetCalibrationStatus(0, &state), 1);
    EXPECT_EQ(state, 0);
}

}  // namespace
