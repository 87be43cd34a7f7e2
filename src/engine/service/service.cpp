// Buttons and the service sequences of TestScanner: the button read, the feed
// set-up (code 0) and the carriage test (code 4).
#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace {

constexpr uint8_t kButtonRegister = 0x6D;  // buttons on bits 3, 5 and 6 (7 is the film-unit sense)
constexpr StatusCode kButtonRead = 0x9B97;

// Raw button lines (bit 0 = register bit 3, bit 1 = bit 5, bit 2 = bit 6) to
// the button number; the lines are active low, 7 (all high) is no button.
constexpr uint32_t kButtonOfRaw[8] = {1, 7, 6, 5, 4, 3, 2, 0};

// RunFeedSetupTest steps.
constexpr StatusCode kFeedClock = 0x9B85;
constexpr StatusCode kFeedMoveBit4 = 0x9B86;
constexpr StatusCode kFeedMoveBit3 = 0x9B87;
constexpr StatusCode kFeedCurrent67 = 0x9B88;
constexpr StatusCode kFeedStepType = 0x9B89;
constexpr StatusCode kFeedCurrent80 = 0x9B8A;
constexpr StatusCode kFeedLength = 0x9B8B;
constexpr StatusCode kFeedControl06 = 0x9B8C;
constexpr StatusCode kFeedMoveBit6 = 0x9B8D;
constexpr StatusCode kFeedClockDivisor = 0x9B8E;
constexpr int32_t kFeedClockMHz = 60;
constexpr uint32_t kFeedSteps = 105600;  // 22 inches at 4800 steps per inch

// RunCarriageTest steps.
constexpr StatusCode kCarriageOutputA = 0x9BD3;
constexpr StatusCode kCarriageOutputB = 0x9BD4;
constexpr StatusCode kCarriageForward = 0x9BD5;
// The wait after the forward move has no code of its own in the test's
// table; it gets the next free code of the test's group.
constexpr StatusCode kCarriageForwardWait = 0x9BD9;
constexpr StatusCode kCarriageBackward = 0x9BD6;
constexpr StatusCode kCarriageBackwardWait = 0x9BD7;
constexpr StatusCode kCarriageLineA = 0x9BD8;
constexpr StatusCode kCarriageHomeSense = 0x9BCE;
constexpr StatusCode kCarriageStillHome = 0xB302;
constexpr StatusCode kCarriageGoHome = 0x9BC8;
constexpr StatusCode kCarriageWaitHome = 0x9BC9;
constexpr uint32_t kCarriageSettleMs = 100;

}  // namespace

StatusCode Scanner::ReadButtonCode(uint32_t& code, uint32_t& lastButton) {
    code = 0;
    uint8_t lines = 0;
    if (!ReadRegister(kButtonRegister, lines)) return kButtonRead;
    const uint32_t raw = device::GetBits(lines, 3, 3) | (device::GetBits(lines, 5, 5) << 1) |
                         (device::GetBits(lines, 6, 6) << 2);
    const uint32_t button = kButtonOfRaw[raw];
    // A button is reported once, on the first read after its release.
    if (button == 0 && lastButton != 0) code = lastButton;
    lastButton = button;
    return kStatusOk;
}

StatusCode Scanner::RunFeedSetupTest() {
    if (!ProgramSystemClock(kFeedClockMHz)) return kFeedClock;
    if (!SetRegisterBits(0x02, 4, 4, 1)) return kFeedMoveBit4;
    if (!SetRegisterBits(0x02, 3, 3, 1)) return kFeedMoveBit3;
    if (!SetRegisterBits(0x67, 7, 6, 2)) return kFeedCurrent67;
    if (!SetRegisterBits(0x68, 7, 6, 2)) return kFeedStepType;
    if (!WriteRegister(0x80, 0x00)) return kFeedCurrent80;
    if (!WriteRegister24(0x3D, kFeedSteps)) return kFeedLength;
    if (!SetRegisterBits(0x06, 4, 4, 1)) return kFeedControl06;
    if (!SetRegisterBits(0x02, 6, 6, 1)) return kFeedMoveBit6;
    if (!SetRegisterBits(0x06, 2, 0, 6)) return kFeedClockDivisor;
    return kStatusOk;
}

StatusCode Scanner::RunCarriageTest() {
    if (!SetMotorOutputA(0, 0)) return kCarriageOutputA;
    if (!SetMotorOutputB(1, 0)) return kCarriageOutputB;
    if (!MoveCarriage(2000)) return kCarriageForward;
    if (!WaitMotorStop()) return kCarriageForwardWait;
    if (!MoveCarriage(-500)) return kCarriageBackward;
    if (!WaitMotorStop()) return kCarriageBackwardWait;
    if (!SetRegisterBits(0xA6, 0, 0, 0)) return kCarriageLineA;
    // 1500 units out, the home sensor must be clear; if it is not, the
    // carriage never moved and is not sent home either.
    bool home = false;
    if (!IsAtHome(home)) return kCarriageHomeSense;
    if (home) return kCarriageStillHome;
    platform::SleepMs(kCarriageSettleMs);
    if (!GoHome()) return kCarriageGoHome;
    if (!WaitForHome(kMotorTimeoutMs)) return kCarriageWaitHome;
    platform::SleepMs(kCarriageSettleMs);
    return kStatusOk;
}

}  // namespace xtr::engine
