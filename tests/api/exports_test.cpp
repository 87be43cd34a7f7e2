// The call discipline seen from the front end: status codes, the found flag,
// null pointers, the trivial queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "support/export_helpers.h"
#include "xtrb5152.h"

namespace {

using xtr::test::Status;
using xtr::test::ReadLines;
class Exports : public ::testing::Test {
protected:
    // gtest runs this even after a failed ASSERT, so a scanner left open by one test cannot make
    // the next test's find succeed without looking at its path.
    void TearDown() override { TerminateScanner(0); }
};

TEST_F(Exports, UnopenablePathsFailWithOpenStatus) {
    // Each path must leave three traces of failure: a 0 return, the open-failed status and a clear
    // found flag.
    for (const char* path : {"", "nonsense", "/dev/null", "sim:nosuchoption=1",
                             "sim:id=1111:2222", "usb:99:99"}) {
        EXPECT_EQ(FindScannerEx(0, path), 0) << path;
        EXPECT_EQ(Status(), XTR_STATUS_OPEN_FAILED) << path;
        EXPECT_EQ(xtr::api::Globals().foundFlag, 0u) << path;
    }
    // A null path counts as a path that cannot be opened, so it gives the open-failed status and
    // not XTR_STATUS_NULL_POINTER.
    EXPECT_EQ(FindScannerEx(0, nullptr), 0);
    EXPECT_EQ(Status(), XTR_STATUS_OPEN_FAILED);
}

TEST_F(Exports, TerminateWithoutFindSucceedsAndClearsStatus) {
    FindScannerEx(0, "nonsense");
    // Without a nonzero status here, the zero expected after TerminateScanner would not show that
    // anything was cleared.
    ASSERT_NE(Status(), 0);
    EXPECT_EQ(TerminateScanner(0), 1);
    EXPECT_EQ(Status(), 0);
}

TEST_F(Exports, SecondFindDoesNotTouchTheDevice) {
    const std::string trace = std::string(::testing::TempDir()) + "xtr-find-twice.trace";
    // A trace left by an earlier run could otherwise satisfy the line checks below.
    std::remove(trace.c_str());
    const std::string path = "sim:warm=1,trace=" + trace;
    ASSERT_EQ(FindScannerEx(0, path.c_str()), 1) << std::hex << Status();
    EXPECT_EQ(xtr::api::Globals().foundFlag, 1u);
    const size_t linesAfterFirst = ReadLines(trace).size();
    // Shows that the trace is being written; with an empty one, the later comparison would pass as
    // 0 == 0.
    EXPECT_GT(linesAfterFirst, 0u);
    EXPECT_EQ(FindScannerEx(0, "nonsense"), 1);  // already found: path not even looked at
    // An unchanged line count is the evidence that the second find sent nothing to the device.
    EXPECT_EQ(ReadLines(trace).size(), linesAfterFirst);
    EXPECT_EQ(TerminateScanner(0), 1);
    EXPECT_EQ(xtr::api::Globals().foundFlag, 0u);
    EXPECT_FALSE(xtr::api::TheScanner().Channel().IsOpen());
}

TEST_F(Exports, TransparencyUnitPresenceFollowsTheDevice) {
    struct Case {
        const char* path;
        uint8_t attached;
    };
    for (const Case c : {Case{"sim:warm=1", 1}, Case{"sim:warm=1,tpu=0", 0}}) {
        ASSERT_EQ(FindScannerEx(0, c.path), 1) << c.path << std::hex << " " << Status();
        // Starts at a value that is neither expected answer, so an export that returns 1 without
        // writing its output fails the check.
        uint8_t attached = 0xFF;
        EXPECT_EQ(GetTPUMode(0, &attached), 1) << c.path;
        EXPECT_EQ(attached, c.attached) << c.path;
        EXPECT_EQ(Status(), 0);
        // Needed inside the loop: while a scanner is found, the next FindScannerEx would return 1
        // without opening the tpu=0 device.
        TerminateScanner(0);
    }
}

TEST_F(Exports, TrivialQueries) {
    uint8_t adf = 0xFF;
    // Preset to a nonzero value so that the expected 0 must have been written by the call.
    uint32_t version = 0xFFFFFFFF;
    EXPECT_EQ(GetADFMode(0, &adf), 1);
    EXPECT_EQ(adf, 0);
    EXPECT_EQ(GetVeskoAPIVersion(0, &version), 1);
    EXPECT_EQ(version, 0u);
}

TEST_F(Exports, NullPointersAreRefusedWithAStatus) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, which lets exports with
        // different signatures share one table.
        XTR_BOOL (*call)();
    };
    // No scanner is opened in this test, so the null-pointer status has to be reported even when
    // nothing has been found.
    const Case cases[] = {
        {"GetADFMode", [] { return GetADFMode(0, nullptr); }},
        {"GetVeskoAPIVersion", [] { return GetVeskoAPIVersion(0, nullptr); }},
        {"GetAGData", [] { return GetAGData(0, nullptr); }},
        {"SetAGData", [] { return SetAGData(0, nullptr); }},
        {"GetDataStatus", [] { return GetDataStatus(0, nullptr); }},
        {"GetScannerAbilitySize", [] { return GetScannerAbilitySize(0, nullptr); }},
        {"GetScannerAbilityXp", [] { return GetScannerAbilityXp(0, nullptr); }},
        {"GetCalibrationStatus", [] { return GetCalibrationStatus(0, nullptr); }},
        {"GetTPUMode", [] { return GetTPUMode(0, nullptr); }},
        {"InitialButton", [] { return InitialButton(0, nullptr); }},
        {"ReadPushButton", [] { return ReadPushButton(0, nullptr); }},
        {"SetScanParameter", [] { return SetScanParameter(0, nullptr); }},
        {"SetGamma", [] { return SetGamma(0, nullptr, 0, 0); }},
        {"ReadScan", [] { return ReadScan(0, 0, nullptr, 0); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(Status(), XTR_STATUS_NULL_POINTER) << c.name;
    }
    // Kept out of the table because only its return value is checked, not the status it leaves.
    EXPECT_EQ(GetScannerStatus(0, nullptr), 0);
}

TEST_F(Exports, LockIsReleasedOnEveryPath) {
    // A failing locked export must leave the lock free for the next call.
    EXPECT_EQ(FindScannerEx(0, "nonsense"), 0);
    // Reads the shared flag straight after each call, covering a failed find, a refused null
    // pointer and a successful terminate; checking only at the end could miss a flag that a later
    // call had cleared.
    EXPECT_EQ(xtr::api::Shared().busy, 0u);
    EXPECT_EQ(ReadPushButton(0, nullptr), 0);
    EXPECT_EQ(xtr::api::Shared().busy, 0u);
    EXPECT_EQ(TerminateScanner(0), 1);
    EXPECT_EQ(xtr::api::Shared().busy, 0u);
}

}  // namespace
