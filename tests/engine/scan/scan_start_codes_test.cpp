// Each step of the scan start fails with a code of its own: a register
// write that fails in a step answers that step's code, in the order the
// steps run; a line too long for the ring and a user scan without a
// calibration part to restore it have theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scan/scan_scope.h"
#include "engine/scanner.h"
#include "support/register_fake.h"

namespace xtr::engine {
namespace {

using test::FakeScannerFixture;

// A small still calibration-kind scan: no mode, positioning or restore.
ScanGeometry StillLine(int32_t pixels) {
    return MakeScanGeometry({.bitsPerPixel = 48,
                             .xDpi = 600,
                             .yDpi = 600,
                             .pixelsPerLine = pixels,
                             .lineCount = 1,
                             .geometryFlags = kGeometryReflective | kGeometryStillScan});
}

// The code StartScan answers when writes of `reg` fail from the start on
// (-1: none fails); the registers written in the start, in order, to
// `written`.
StatusCode StartWithFailingWrite(int reg, std::vector<uint8_t>* written = nullptr) {
    FakeScannerFixture f;
    Scanner& s = *f.scanner;
    s.SetRequestedGeometry(StillLine(64));
    ScanScope calibrating(s, ScanKind::Calibration);
    const size_t before = f.fake->writes.size();
    if (reg >= 0) {
        f.fake->failWriteRegister = reg;
        f.fake->failWriteAfter = f.fake->writeCount[reg];
    }
    const StatusCode status = s.StartScan();
    if (written != nullptr) {
        for (size_t i = before; i < f.fake->writes.size(); ++i) {
            const uint8_t r = f.fake->writes[i].first;
            if (std::find(written->begin(), written->end(), r) == written->end()) written->push_back(r);
        }
    }
    (void)s.EndScan();
    return status;
}

TEST(ScanStartCodes, AFailedWriteAnswersTheCodeOfItsStep) {
    std::vector<uint8_t> written;
    ASSERT_EQ(StartWithFailingWrite(-1, &written), kStatusOk);
    ASSERT_FALSE(written.empty());
    // The steps in the order they run; a register first written in a step
    // fails that step.
    const StatusCode order[] = {kStatusStartMotion, kStatusStartTiming, kStatusStartRegisters, kStatusStartCommand};
    std::vector<StatusCode> seen;
    size_t step = 0;
    for (uint8_t reg : written) {
        SCOPED_TRACE("register " + std::to_string(reg));
        const StatusCode code = StartWithFailingWrite(reg);
        const auto* at = std::find(std::begin(order), std::end(order), code);
        ASSERT_NE(at, std::end(order)) << std::hex << code;
        const auto index = static_cast<size_t>(at - std::begin(order));
        EXPECT_GE(index, step) << "a later step's code before an earlier one's";
        step = std::max(step, index);
        if (std::find(seen.begin(), seen.end(), code) == seen.end()) seen.push_back(code);
    }
    // Timing (0x70-0x7C), the window and buffer registers and the start
    // command are written in every start: those steps are told apart.
    for (StatusCode code : {kStatusStartTiming, kStatusStartRegisters, kStatusStartCommand}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), code), seen.end()) << std::hex << code;
    }
}

TEST(ScanStartCodes, StepsWithoutARegisterFailure) {
    struct Case {
        const char* name;
        StatusCode expected;
    };
    const Case cases[] = {
        {"a line wider than half the ring", kStatusStartLineTooLong},
        {"a user scan with no calibration part attached", kStatusStartScan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScannerFixture f;
        Scanner& s = *f.scanner;
        StatusCode status = kStatusOk;
        if (c.expected == kStatusStartLineTooLong) {
            s.SetRequestedGeometry(StillLine(kRingCapacity));
            ScanScope calibrating(s, ScanKind::Calibration);
            status = s.StartScan();
        } else {
            // The restore answers "no calibration" (0x9B81, which callers
            // know) when no part is attached.
            ASSERT_EQ(s.CalibrationPart(), nullptr);
            s.SetRequestedGeometry(StillLine(64));
            s.SetScanSource(kLampReflective);
            s.SetShadingFunctions(0x0D);  // not the start-position search
            status = s.StartScan();
        }
        EXPECT_EQ(status, c.expected) << std::hex << status;
        (void)s.EndScan();
    }
}

}  // namespace
}  // namespace xtr::engine
