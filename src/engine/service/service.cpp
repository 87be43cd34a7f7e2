// Buttons and the service sequences of TestScanner: the button read, the feed
// set-up (code 0) and the carriage test (code 4).
#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {


// Raw button lines (bit 0 = register bit 3, bit 1 = bit 5, bit 2 = bit 6) to
// the button number; the lines are active low, 7 (all high) is no button.
constexpr uint32_t kButtonOfRaw[8] = {1, 7, 6, 5, 4, 3, 2, 0};

// RunFeedSetupTest steps.
constexpr int32_t kFeedClockMHz = 60;
constexpr uint32_t kFeedSteps = 105600;  // 22 inches at 4800 steps per inch

// RunCarriageTest steps.
// The wait after the forward move has no code of its own in the test's
// table; it gets the next free code of the test's group.
constexpr uint32_t kCarriageSettleMs = 100;

}  // namespace

StatusCode Scanner::ReadButtonCode(uint32_t& code, uint32_t& lastButton) {
    code = 0;
    uint8_t lines = 0;
    if (!channel_.ReadRegister(reg::kSense, lines)) return kStatusButtonRead;
    const uint32_t raw = device::FieldValue(lines, reg::kButtonBit0) |
                         (device::FieldValue(lines, reg::kButtonBit1) << 1) |
                         (device::FieldValue(lines, reg::kButtonBit2) << 2);
    const uint32_t button = kButtonOfRaw[raw];
    // A button is reported once, on the first read after its release.
    if (button == 0 && lastButton != 0) code = lastButton;
    lastButton = button;
    return kStatusOk;
}

StatusCode Scanner::RunFeedSetupTest() {
    if (!ProgramSystemClock(kFeedClockMHz)) return kStatusFeedClock;
    if (!channel_.SetRegisterBits(reg::kScanMotorEnable, 1)) return kStatusFeedMoveBit4;
    if (!channel_.SetRegisterBits(reg::kMotorBit3, 1)) return kStatusFeedMoveBit3;
    if (!channel_.SetRegisterBits(reg::kScanStepType, 2)) return kStatusFeedCurrent67;
    if (!channel_.SetRegisterBits(reg::kMoveStepType, 2)) return kStatusFeedStepType;
    if (!channel_.WriteRegister(reg::kMotorCurrent80, 0x00)) return kStatusFeedCurrent80;
    if (!channel_.WriteRegister24(reg::kFeedLength, kFeedSteps)) return kStatusFeedLength;
    if (!channel_.SetRegisterBits(reg::kBroughtUp, 1)) return kStatusFeedControl06;
    if (!channel_.SetRegisterBits(reg::kMotorBit6, 1)) return kStatusFeedMoveBit6;
    if (!channel_.SetRegisterBits(reg::kControl06Low, 6)) return kStatusFeedClockDivisor;
    return kStatusOk;
}

StatusCode Scanner::RunCarriageTest() {
    if (!SetMotorOutputA(0, 0)) return kStatusCarriageOutputA;
    if (!SetMotorOutputB(1, 0)) return kStatusCarriageOutputB;
    if (!MoveCarriage(2000)) return kStatusCarriageForward;
    if (!WaitMotorStop()) return kStatusCarriageForwardWait;
    if (!MoveCarriage(-500)) return kStatusCarriageBackward;
    if (!WaitMotorStop()) return kStatusCarriageBackwardWait;
    if (!channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return kStatusCarriageLineA;
    // 1500 units out, the home sensor must be clear; if it is not, the
    // carriage never moved and is not sent home either.
    bool home = false;
    if (!IsAtHome(home)) return kStatusSearchReadOrHomeSense;
    if (home) return kStatusCarriageStillHome;
    platform::SleepMs(kCarriageSettleMs);
    if (!GoHome()) return kStatusGoHomeOrSampleMode;
    if (!WaitForHome(kMotorTimeoutMs)) return kStatusWaitHome;
    platform::SleepMs(kCarriageSettleMs);
    return kStatusOk;
}

}  // namespace xtr::engine
