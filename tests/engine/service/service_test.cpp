// The button read and the service sequences of TestScanner, driven through a
// register-level stand-in for the scanner.
#include <gtest/gtest.h>

#include "engine/library_globals.h"
#include "platform/shared_block.h"
#include "support/register_fake.h"

namespace {

using xtr::test::FakeScannerFixture;

class Service : public ::testing::Test, public FakeScannerFixture {};

// ---- Button read ----

struct ButtonCase {
    uint8_t lines;     // register 0x6D while the button is held
    uint32_t button;   // the button it names
};

// Buttons on bits 3, 5 and 6 (active low); the other bits, the film sense
// among them, do not count.
const ButtonCase kButtonCases[] = {
    {0x00, 1}, {0x08, 7}, {0x20, 6}, {0x28, 5}, {0x40, 4}, {0x48, 3}, {0x60, 2},
    {0x80, 1}, {0xD7, 4}, {0x97, 1},
};
constexpr uint8_t kNoButton = 0x68;  // all three lines high

TEST_F(Service, AButtonIsReportedOnceAfterItsRelease) {
    for (const ButtonCase& c : kButtonCases) {
        uint32_t lastButton = 0;
        uint32_t code = 99;
        fake->regs[0x6D] = c.lines;
        for (int read = 0; read < 3; ++read) {  // held over several reads
            ASSERT_EQ(scanner->ReadButtonCode(code, lastButton), 0) << int(c.lines);
            EXPECT_EQ(code, 0u) << "held, lines " << int(c.lines);
        }
        EXPECT_EQ(lastButton, c.button);
        fake->regs[0x6D] = kNoButton;
        ASSERT_EQ(scanner->ReadButtonCode(code, lastButton), 0);
        EXPECT_EQ(code, c.button) << "released, lines " << int(c.lines);
        ASSERT_EQ(scanner->ReadButtonCode(code, lastButton), 0);
        EXPECT_EQ(code, 0u) << "second read after release, lines " << int(c.lines);
    }
}

TEST_F(Service, NoButtonAndFailedReads) {
    uint32_t lastButton = 0;
    uint32_t code = 99;
    fake->regs[0x6D] = kNoButton | 0x80;  // film unit absent: still no button
    ASSERT_EQ(scanner->ReadButtonCode(code, lastButton), 0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(lastButton, 0u);

    // A failed read reports 0x9B97 and keeps the button seen before.
    lastButton = 4;
    code = 99;
    fake->failReadRegister = 0x6D;
    EXPECT_EQ(scanner->ReadButtonCode(code, lastButton), XTR_STATUS_BUTTON_READ);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(lastButton, 4u);
}

// ---- Feed set-up (TestScanner code 0) ----

TEST_F(Service, FeedSetupProgramsTheConstantFeed) {
    fake->regs[0x02] = 0x00;
    fake->regs[0x06] = 0xD0;
    scanner->Channel().registerShadow[0x06] = 0xD0;
    ASSERT_EQ(scanner->RunFeedSetupTest(), 0);
    EXPECT_EQ(fake->regs[0x0B] >> 5, 4) << "60 MHz selector";
    EXPECT_EQ(fake->regs[0x02] & 0x58, 0x58) << "bits 6, 4, 3";
    EXPECT_EQ(fake->regs[0x67] >> 6, 2);
    EXPECT_EQ(fake->regs[0x68] >> 6, 2);
    EXPECT_EQ(fake->regs[0x80], 0x00);
    // 105600 = 0x019C80, most significant byte first.
    EXPECT_EQ(fake->WritesOf(0x3D), std::vector<uint8_t>{0x01});
    EXPECT_EQ(fake->WritesOf(0x3E), std::vector<uint8_t>{0x9C});
    EXPECT_EQ(fake->WritesOf(0x3F), std::vector<uint8_t>{0x80});
    EXPECT_EQ(fake->regs[0x06], 0xD6) << "bit 4 kept set, bits 2-0 = 6";
    EXPECT_EQ(fake->moves, 0) << "nothing starts the motor";
}

struct FailCase {
    uint8_t reg;          // the register whose write fails ...
    uint32_t after;       // ... after this many good writes
    uint16_t code;
};

TEST_F(Service, FeedSetupStopsAtTheFirstFailingStep) {
    const FailCase cases[] = {
        {0x0B, 0, XTR_STATUS_FEED_CLOCK}, {0x02, 0, XTR_STATUS_FEED_MOVE_BIT4}, {0x02, 1, XTR_STATUS_FEED_MOVE_BIT3}, {0x67, 0, XTR_STATUS_FEED_CURRENT_67},
        {0x68, 0, XTR_STATUS_FEED_STEP_TYPE}, {0x80, 0, XTR_STATUS_FEED_CURRENT_80}, {0x3E, 0, XTR_STATUS_FEED_LENGTH}, {0x06, 0, XTR_STATUS_FEED_CONTROL_06},
        {0x02, 2, XTR_STATUS_FEED_MOVE_BIT6}, {0x06, 1, XTR_STATUS_FEED_CLOCK_DIVISOR},
    };
    for (const FailCase& c : cases) {
        FakeScannerFixture f;
        f.fake->failWriteRegister = c.reg;
        f.fake->failWriteAfter = c.after;
        EXPECT_EQ(f.scanner->RunFeedSetupTest(), c.code) << std::hex << int(c.reg) << " after " << c.after;
    }
}

// ---- Carriage test (TestScanner code 4) ----

TEST_F(Service, CarriageTestGoesOutAndComesHome) {
    ASSERT_EQ(scanner->RunCarriageTest(), 0);
    EXPECT_EQ(fake->farthest, 2000);
    EXPECT_EQ(fake->position, 0);
    EXPECT_EQ(fake->moves, 3) << "+2000, -500, home";
}

TEST_F(Service, CarriageThatNeverLeavesHomeIsNotSentHome) {
    fake->noMove = true;
    EXPECT_EQ(scanner->RunCarriageTest(), XTR_STATUS_CARRIAGE_TEST_HOME);
    EXPECT_EQ(fake->moves, 2) << "no homing move after the failed check";
}

TEST_F(Service, CarriageTestFailureCodes) {
    const FailCase cases[] = {
        {0x6C, 0, XTR_STATUS_CARRIAGE_OUTPUT_A},  // output line A off
        {0x6C, 1, XTR_STATUS_CARRIAGE_OUTPUT_B},  // output line B on
        {0x0F, 0, XTR_STATUS_CARRIAGE_FORWARD},  // the move out
        {0x0F, 1, XTR_STATUS_CARRIAGE_BACKWARD},  // the move back
        {0xA6, 1, XTR_STATUS_CARRIAGE_LINE_A},  // output line A's second bit
        {0x0F, 2, XTR_STATUS_GO_HOME_OR_SAMPLE_MODE},  // going home
    };
    for (const FailCase& c : cases) {
        FakeScannerFixture f;
        f.fake->failWriteRegister = c.reg;
        f.fake->failWriteAfter = c.after;
        EXPECT_EQ(f.scanner->RunCarriageTest(), c.code) << std::hex << int(c.reg) << " after " << c.after;
    }
}

TEST_F(Service, CarriageTestWaitFailures) {
    // A motor that keeps running after the move out, with the move not
    // waiting for itself: the test's own wait fails with its decided code.
    {
        FakeScannerFixture f;
        f.scanner->SetNoWaitAfterMove(true);
        f.fake->moveBusyMs = 40000;
        EXPECT_EQ(f.scanner->RunCarriageTest(), XTR_STATUS_CARRIAGE_FORWARD_WAIT);
        EXPECT_EQ(f.fake->moves, 1);
    }
    // A home sensor that never reports home: the final wait gives up.
    {
        FakeScannerFixture f;
        f.fake->homeNever = true;
        EXPECT_EQ(f.scanner->RunCarriageTest(), XTR_STATUS_WAIT_HOME);
        EXPECT_EQ(f.fake->moves, 3);
    }
}

}  // namespace

namespace {

// ---- SetLamp's own checks before any lamp is switched ----

TEST(SetLampChecks, RefusalsAndTheFlagCopy) {
    struct Case {
        const char* name;
        uint8_t lamp;
        bool failStatusRead, motorBusy, unitAbsent, failSenseRead;
        uint16_t code;
        bool flagCopied;  // motorTableFlag copied back to the shared block
    };
    const Case cases[] = {
        {"status read fails", 1, true, false, false, false, XTR_STATUS_SET_LAMP_READ_STATUS, false},
        {"motor running", 4, false, true, false, false, XTR_STATUS_MOTOR_RUNNING, true},
        {"film lamp, no unit", 4, false, false, true, false, XTR_STATUS_NO_TPU, false},
        {"infrared lamp, no unit", 8, false, false, true, false, XTR_STATUS_NO_TPU, false},
        {"film-unit sense read fails", 4, false, false, false, true, XTR_STATUS_FILM_SENSE_FIRST, false},
    };
    for (const Case& c : cases) {
        xtr::test::FakeScannerFixture f;
        xtr::engine::LibraryGlobals globals;
        xtr::platform::SharedState shared{};
        shared.leadEdgeOffset = 1664;  // initialized
        shared.sideEdgeOffset = 880;
        shared.lastLamp = 1;
        xtr::platform::SharedState flagSet{};
        flagSet.motorTableFlag = 1;
        f.scanner->TakeMotorTableFlag(flagSet);
        if (c.failStatusRead) f.fake->failReadRegister = 0x41;
        if (c.failSenseRead) f.fake->failReadRegister = 0x6D;
        f.fake->motorStuck = c.motorBusy;
        f.fake->regs[0x6D] = c.unitAbsent ? 0xE8 : 0x68;
        f.fake->regs[0x03] = 0x15;
        f.scanner->Channel().registerShadow[0x03] = 0x15;
        EXPECT_EQ(f.scanner->RunSetLamp(c.lamp, globals, shared), c.code) << c.name;
        EXPECT_EQ(globals.currentLamp, c.lamp) << c.name;
        EXPECT_EQ(shared.motorTableFlag, c.flagCopied ? 1u : 0u) << c.name;
        EXPECT_EQ(shared.lastLamp, 1) << c.name;
        EXPECT_EQ(globals.warmupCount, 0) << c.name;
        EXPECT_EQ(f.fake->regs[0x03], 0x15) << c.name << ": no lamp switched";
        EXPECT_EQ(f.fake->moves, 0) << c.name << ": no carriage move";
    }
}

}  // namespace
