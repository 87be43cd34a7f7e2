// ReadPushButton, TestScanner, GetAGData, MoveCarriage1 and LampControl1 as
// the front end calls them, with the process's scanner wired to a
// register-level stand-in.
#include <gtest/gtest.h>

#include "api/library_state.h"
#include "support/register_fake.h"
#include "support/export_helpers.h"
#include "xtrb5152.h"

namespace {

using xtr::test::Status;
using xtr::api::Globals;
using xtr::api::Shared;
using xtr::api::TheScanner;
using xtr::test::RegisterFake;

// Runs the exports against a fake device whose registers a test can preset, read back or make fail
// one at a time. The fake sits behind the process-wide scanner, so a call takes the library's
// normal path down to the register accesses, and tests check up to three results: the return
// value, Status() and what reached the fake. That scanner and the library's globals outlive a
// test, so SetUp clears the remembered button, status, lamp and register shadow before each one.
// TearDown then takes the fake out again.
class ServiceExports : public ::testing::Test {
protected:
    void SetUp() override {
        auto transport = std::make_unique<RegisterFake>();
        fake = transport.get();
        // The channel owns the fake from here on; the raw pointer kept in the fixture stays valid
        // until TearDown resets the handle.
        TheScanner().Channel().handle = std::move(transport);
        xtr::platform::UseClock(&fake->clock);
        Globals().lastButton = 0;
        Globals().lastStatus = 0;
        Shared().lastLamp = 0;
        std::fill(std::begin(TheScanner().Channel().registerShadow), std::end(TheScanner().Channel().registerShadow), 0);
    }
    void TearDown() override {
        // The clock is a member of the fake, so it must be uninstalled before the reset below
        // destroys it; the other order would leave the platform holding a dangling pointer.
        xtr::platform::UseClock(nullptr);
        TheScanner().Channel().handle.reset();
    }
    RegisterFake* fake = nullptr;
};

// A button is reported on release, not on press, so the press has to be remembered from one call
// to the next. The register goes 0x68, 0x40, 0x68, and the one poll that sees the return to 0x68
// yields event 0x80 with mask 0x08.
TEST_F(ServiceExports, ReadPushButtonReportsAReleaseOnce) {
    // Filled with non-zero values so that the zeros expected below prove the call wrote both
    // fields.
    XtrButtonRecord record{0x11, 0x22};
    fake->regs[0x6D] = 0x68;  // nothing pressed
    ASSERT_EQ(ReadPushButton(0, &record), 1);
    EXPECT_EQ(record.event, 0);
    EXPECT_EQ(record.mask, 0);

    fake->regs[0x6D] = 0x40;  // button 4 held ...
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ReadPushButton(0, &record), 1);
        EXPECT_EQ(record.event, 0);
        EXPECT_EQ(record.mask, 0);
    }
    fake->regs[0x6D] = 0x68;  // ... and released
    ASSERT_EQ(ReadPushButton(0, &record), 1);
    EXPECT_EQ(record.event, 0x80);
    EXPECT_EQ(record.mask, 0x08);
    EXPECT_EQ(Status(), 0);
    // The release was used up by the poll before; the same register value now gives an empty
    // record.
    ASSERT_EQ(ReadPushButton(0, &record), 1);
    EXPECT_EQ(record.event, 0);
    EXPECT_EQ(record.mask, 0);
}

// A failed register read still returns 1. The failure shows in the status alone, and the record
// keeps its old contents, so a caller that looks just at the return value would take stale fields
// for a new event. A null record, in contrast, returns 0.
TEST_F(ServiceExports, ReadPushButtonFailureLeavesTheRecord) {
    XtrButtonRecord record{0x11, 0x22};
    fake->failReadRegister = 0x6D;
    EXPECT_EQ(ReadPushButton(0, &record), 1);
    EXPECT_EQ(Status(), XTR_STATUS_BUTTON_READ);
    EXPECT_EQ(record.event, 0x11);
    EXPECT_EQ(record.mask, 0x22);
    EXPECT_EQ(ReadPushButton(0, nullptr), 0);
}

// Two low bits of the selector choose the lamp: 6 is binary 110 and acts like 2, 5 is binary 101
// and acts like 1. Selector 3 leaves both lamp bits clear and sets bit 7 of register 0x6C instead.
TEST_F(ServiceExports, TestScannerSelectsLampsByTheSelectorsLowBits) {
    struct Case {
        uint8_t selector;
        uint8_t lampBits;    // register 0x03 bits 5-4 afterwards
        uint8_t infrared;    // register 0x6C bit 7 afterwards
    };
    const Case cases[] = {
        {0, 0x0, 0}, {1, 0x1, 0}, {2, 0x3, 0}, {6, 0x3, 0}, {5, 0x1, 0},
        {3, 0x0, 1},  // no lamp of its own: the infrared lamp
    };
    for (const Case& c : cases) {
        // Device registers and their shadow are cleared together, so that a lamp bit left by the
        // previous row cannot satisfy this one.
        fake->regs[0x03] = 0;
        fake->regs[0x6C] = 0;
        TheScanner().Channel().registerShadow[0x03] = 0;
        TheScanner().Channel().registerShadow[0x6C] = 0;
        ASSERT_EQ(TestScanner(0, 1, c.selector, 0, 0), 1) << int(c.selector);
        EXPECT_EQ(Status(), 0);
        EXPECT_EQ((fake->regs[0x03] >> 4) & 3, c.lampBits) << int(c.selector);
        EXPECT_EQ(fake->regs[0x6C] >> 7, c.infrared) << int(c.selector);
        EXPECT_EQ(fake->regs[0x03] & 0x80, 0x80) << "timer enable re-armed";
    }
    fake->failWriteRegister = 0x03;
    EXPECT_EQ(TestScanner(0, 1, 1, 0, 0), 0);
    EXPECT_EQ(Status(), XTR_STATUS_INIT_OUTPUT_A_ON_OR_TEST_LAMP);
}

// Code 32 splits the timer value into a count (register 0x03, bits 3-0) and a power-of-two scale
// (register 0x05, bits 5-4): 20 becomes 10 with scale 1, since 10 x 2 = 20. For 100 both fields
// end up 0.
TEST_F(ServiceExports, TestScannerLampTimer) {
    struct Case {
        uint8_t useValue, value;
        bool lit;
        uint8_t count, scale;
        uint8_t lastLampAfter;
    };
    const Case cases[] = {
        {0, 40, true, 12, 0, 4},   // no value given: 12, whatever value says
        {1, 40, true, 10, 2, 4},   // 40 = 10 x 2^2
        {1, 20, false, 10, 1, 0},  // no lamp lit: lastLamp cleared
        {1, 100, true, 0, 0, 4},
    };
    for (const Case& c : cases) {
        // Preset to 4 for each row, so that a 0 afterwards can only mean the call cleared it,
        // which happens in the row where register 0x41 reports no lit lamp.
        Shared().lastLamp = 4;
        fake->regs[0x03] = 0x30;  // film lamp selected and on
        TheScanner().Channel().registerShadow[0x03] = 0x30;
        fake->regs[0x41] = c.lit ? 0x04 : 0x00;
        ASSERT_EQ(TestScanner(0, 32, 0, c.useValue, c.value), 1);
        EXPECT_EQ(Status(), 0);
        EXPECT_EQ(fake->regs[0x03] & 0x0F, c.count) << int(c.value);
        EXPECT_EQ((fake->regs[0x05] >> 4) & 3, c.scale) << int(c.value);
        EXPECT_EQ(fake->regs[0x03] & 0x80, 0x80);
        // The scanner keeps the requested value itself, not the encoded one: 100 is remembered as
        // 100 although count and scale are both 0.
        EXPECT_EQ(TheScanner().Lamp().lampTimer, c.useValue ? c.value : 12);
        EXPECT_EQ(Shared().lastLamp, c.lastLampAfter);
    }
}

TEST_F(ServiceExports, TestScannerFailuresAndPlainCodes) {
    struct Case {
        int failRead, failWrite;
        uint8_t code;
        XTR_BOOL result;
        uint16_t status;
    };
    const Case cases[] = {
        {0x03, -1, 32, 0, XTR_STATUS_LAMP_READ_SELECT},  // lamp state: register 0x03
        {0x41, -1, 32, 0, XTR_STATUS_LAMP_READ_STATUS},  // lamp state: register 0x41
        {-1, 0x05, 32, 0, XTR_STATUS_INIT_OUTPUT_B_OFF_OR_TEST_TIMER},  // the timer's scale
        {-1, -1, 7, 1, 0},          // no such code: success
        {-1, 0x0B, 0, 0, XTR_STATUS_FEED_CLOCK},   // feed set-up, first step
        {-1, -1, 0, 1, 0},
        {-1, -1, 4, 1, 0},          // carriage test
    };
    for (const Case& c : cases) {
        // Both injections are set anew for each row; -1 matches no register and so turns the
        // injection off.
        fake->failReadRegister = c.failRead;
        fake->failWriteRegister = c.failWrite;
        EXPECT_EQ(TestScanner(0, c.code, 0, 0, 0), c.result) << int(c.code);
        EXPECT_EQ(Status(), c.status) << int(c.code);
    }
    // Code 5 does nothing: it answers the previous outcome.
    fake->failReadRegister = 0x03;
    fake->failWriteRegister = -1;
    EXPECT_EQ(TestScanner(0, 32, 0, 0, 0), 0);
    // With the read working again, the 0 that code 5 returns can only be the remembered outcome of
    // the failed code 32. The successful code 7 further down replaces that outcome, and code 5
    // then answers 1.
    fake->failReadRegister = -1;
    EXPECT_EQ(TestScanner(0, 5, 0, 0, 0), 0);
    EXPECT_EQ(Status(), XTR_STATUS_LAMP_READ_SELECT);
    EXPECT_EQ(TestScanner(0, 7, 0, 0, 0), 1);
    EXPECT_EQ(TestScanner(0, 5, 0, 0, 0), 1);
}

TEST_F(ServiceExports, DirectCommandsDriveTheDeviceAndReportNothing) {
    // A marker no call here should touch: it must still be in place at the end, after successes
    // and a failure alike.
    Globals().lastStatus = 0x1234;
    EXPECT_EQ(MoveCarriage1(2000), 1);
    EXPECT_EQ(fake->position, 2000);
    EXPECT_EQ(LampControl1(0, 0, 0, 1), 1);  // lamp 0 with on: the reflective lamp
    EXPECT_EQ((fake->regs[0x03] >> 4) & 3, 1);
    EXPECT_EQ(LampControl1(4, 0, 0, 1), 1);
    EXPECT_EQ((fake->regs[0x03] >> 4) & 3, 3);
    EXPECT_EQ(LampControl1(4, 0, 0, 0), 1);  // off
    EXPECT_EQ((fake->regs[0x03] >> 4) & 1, 0);
    // The move now fails at this register: the position stays at 2000 instead of going to 1500,
    // yet the call returns 1 and sets no status.
    fake->failWriteRegister = 0x0F;
    EXPECT_EQ(MoveCarriage1(-500), 1);
    EXPECT_EQ(fake->position, 2000);
    EXPECT_EQ(Status(), 0x1234);
}

TEST_F(ServiceExports, GetAgDataKeepsTheLastWordAndTheCalibrationGains) {
    auto& copy = TheScanner().Request().agDataCopy;
    // The scanner outlives the test, so the five words overwritten below are saved here and put
    // back at the end for later tests.
    const uint16_t saved[5] = {copy[6], copy[7], copy[8], copy[9], copy[10]};
    XtrAgData record;
    // The fill value shows which words the call writes; word 21 still holds 0xABCD afterwards, so
    // it is left to the caller.
    std::fill(std::begin(record.words), std::end(record.words), 0xABCD);
    ASSERT_EQ(GetAGData(0, &record), 1);
    const uint16_t expected[22] = {0x1000, 0xFFFF, 0x1000, 0x1000, 0x1000, 0x1000, 0x7000, 0x1000,
                                   0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000,
                                   0x1000, 0xFFFF, 0x1000, 0x1000, 0x1000, 0xABCD};
    for (int w = 0; w < 22; ++w) EXPECT_EQ(record.words[w], expected[w]) << "word " << w;

    // Each word gets its own value, 0x2006 to 0x200A, so a shifted index would show. Words 5 and
    // 11, checked below, mark the borders of the range taken from the scanner.
    for (int w = 6; w <= 10; ++w) TheScanner().SetAgDataWord(w, static_cast<uint16_t>(0x2000 + w));
    ASSERT_EQ(GetAGData(0, &record), 1);
    for (int w = 6; w <= 10; ++w) EXPECT_EQ(record.words[w], 0x2000 + w);
    EXPECT_EQ(record.words[5], 0x1000);
    EXPECT_EQ(record.words[11], 0x1000);
    for (int w = 0; w < 5; ++w) TheScanner().SetAgDataWord(6 + w, saved[w]);
    EXPECT_EQ(GetAGData(0, nullptr), 0);
}

}  // namespace
