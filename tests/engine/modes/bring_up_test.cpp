// FindScanner and its register sequence on the virtual scanner; the AFE
// write path; the gamma tables; the bring-up's failure codes.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/engine_sim_session.h"
#include "support/trace_match.h"

namespace xtr::engine::test {
namespace {

TEST(BringUp, RegisterSequenceOfAFreshScanner) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.scanner().FindScanner(), kStatusOk);
    EXPECT_TRUE(TraceMatches(LoadFixture("bring_up.trace"), s.Trace()));
    EXPECT_EQ(s.scanner().Request().currentSource, kLampReflective);
    EXPECT_TRUE(s.scanner().Timing().highSpeed);
    // The first mode's line period and the lamp timer fields put back.
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x38], 0x59);
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x39], 0xD8);
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x03], 0x90);
}

TEST(BringUp, GammaTablesArePresetAndReusedByASecondBringUp) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    Scanner& sc = s.scanner();
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(sc.Gamma().gammaTable8[c] && sc.Gamma().gammaTable16[c]);
        for (size_t k = 0; k < Scanner::kGamma8Entries; ++k) ASSERT_EQ(sc.Gamma().gammaTable8[c][k], 0);
        for (size_t k = 0; k < Scanner::kGamma16Entries; ++k) ASSERT_EQ(sc.Gamma().gammaTable16[c][k], k);
        EXPECT_EQ(sc.Gamma().gammaAddress[c], 0x100 * c);
    }
    // A later bring-up (after a reopen) keeps the same tables and presets
    // them again; nothing is allocated twice.
    const uint16_t* first8 = sc.Gamma().gammaTable8[0].get();
    const uint16_t* first16 = sc.Gamma().gammaTable16[2].get();
    sc.Gamma().gammaTable8[0][5] = 77;
    sc.Gamma().gammaTable16[2][5] = 77;
    ASSERT_TRUE(s.Reopen());
    ASSERT_EQ(sc.FindScanner(), kStatusOk);
    EXPECT_EQ(sc.Gamma().gammaTable8[0].get(), first8);
    EXPECT_EQ(sc.Gamma().gammaTable16[2].get(), first16);
    EXPECT_EQ(sc.Gamma().gammaTable8[0][5], 0);
    EXPECT_EQ(sc.Gamma().gammaTable16[2][5], 5);
}

TEST(BringUp, ASecondBringUpDoesNotWaitForTheMotor) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_TRUE(s.Reopen());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    // Register 0x06 keeps bit 4: the read is followed straight by the write.
    const auto t = s.Trace();
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(t[2], "select 06");
    EXPECT_EQ(t[3].substr(0, 8), "read 06 ");
    EXPECT_EQ(t[4].substr(0, 9), "write 06 ");
}

TEST(BringUp, FullSpeedLinkWritesTheInterfaceRegisterTwice) {
    SimSession s("usb=1");
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    EXPECT_FALSE(s.scanner().Timing().highSpeed);
    const auto t = s.Trace();
    size_t first = 0;
    while (first < t.size() && t[first] != "iface 0f 11") ++first;
    ASSERT_LT(first, t.size());
    // The power-on list follows the interface write, then 0x0F = 0x04.
    size_t second = first + 1;
    while (second < t.size() && t[second].rfind("iface 0f", 0) != 0) ++second;
    ASSERT_LT(second, t.size());
    EXPECT_EQ(t[second], "iface 0f 04");
    EXPECT_EQ(t[second - 1], "write ac 00");
}

TEST(BringUp, FilmLampSelectedBringsUpTheFilmSource) {
    SimSession s("tpu=1");
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    ASSERT_EQ(s.scanner().SelectLamp(kLampFilm), 1);
    ASSERT_TRUE(s.Reopen());
    const size_t from = s.TraceLength();
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    EXPECT_EQ(s.scanner().Request().currentSource, kLampFilm);
    // 0x6C bit 5 cleared for the film source.
    const auto t = s.Trace();
    bool sawOutputs = false;
    for (size_t i = from; i + 1 < t.size(); ++i) {
        if (t[i] == "write 6e ff" && t[i + 1].rfind("write 6c ", 0) == 0) {
            const unsigned v = std::stoul(t[i + 1].substr(9), nullptr, 16);
            EXPECT_EQ(v & 0x20, 0u) << t[i + 1];
            sawOutputs = true;
            break;
        }
    }
    EXPECT_TRUE(sawOutputs);
    // The first mode is "PC-2400": film exposure 1350 at 2400 dpi = 45000.
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x38], 0xAF);
    EXPECT_EQ(s.scanner().Channel().registerShadow[0x39], 0xC8);
}

TEST(BringUp, FailingStepsReportTheirOwnCodes) {
    // Transfer counts follow bring_up.trace: descriptor 1, speed 2, select 06
    // 3, read 06 4, motor poll 5-6, write 06 7, iface 0f 11 8, twelve
    // power-on writes 9-20, select 03 21. Control transfers exclude the
    // descriptor. A single failed register transfer is retried; the
    // interface write has one try.
    struct Case {
        const char* options;
        StatusCode expected;
    } cases[] = {
        {"fail=unplug@3", kStatusBringUpReadControl},
        {"fail=ctl@7", kStatusBringUpPowerOn},
        {"fail=unplug@21", kStatusBringUpReadLamp},
        {"fail=afebusy", kStatusBringUpAfeInitial},
        {"fail=motorstuck", kStatusBringUpMotorWait},
    };
    for (const Case& c : cases) {
        SimSession s(c.options);
        ASSERT_TRUE(s.opened()) << c.options;
        EXPECT_EQ(s.scanner().FindScanner(), c.expected) << c.options;
    }
}

// A profile whose [Init] sets what the device cannot have is told apart from
// one without [Init].
TEST(BringUp, ProfileBeyondTheDeviceHasItsOwnCode) {
    SimSession s("", BuiltInProfileWith("MaxPixel=41600", "MaxPixel=2147483647"));
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.scanner().FindScanner(), kStatusBringUpProfileLimits);
}

TEST(BringUp, ProfileWithoutInitFailsAfterMarkingTheScanner) {
    SimSession s("", BuiltInProfileWith("[Init]", "[Tini]"));
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.scanner().FindScanner(), kStatusBringUpInitSettings);
    // Steps 1 to 3 stay done: the last line is the write of 0x06 bit 4.
    const auto t = s.Trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "write 06 10");
}

TEST(BringUp, StuckMotorIsGivenUpAfterThirtySecondsOfVirtualTime) {
    SimSession s("fail=motorstuck");
    ASSERT_TRUE(s.opened());
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(s.scanner().FindScanner(), kStatusBringUpMotorWait);
    const uint32_t elapsed = platform::TickCount() - start;
    EXPECT_GE(elapsed, kMotorTimeoutMs);
    EXPECT_LT(elapsed, kMotorTimeoutMs + 1000);
}

TEST(AfeWrite, NineBitValueAndTheBusyWait) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    const size_t from = s.TraceLength();
    ASSERT_EQ(s.scanner().WriteAfeRegister(0x20, 0x1FF), 1);
    const auto t = s.Trace();
    // The AFE register number, then bit 8 and bits 7..0.
    std::vector<std::string> writes;
    for (size_t i = from; i < t.size(); ++i)
        if (t[i].rfind("write ", 0) == 0) writes.push_back(t[i]);
    EXPECT_EQ(writes, (std::vector<std::string>{"write 51 20", "write 3a 01", "write 3b ff"}));
}

TEST(AfeWrite, AnAfeThatStaysBusyFailsAfterFiveTries) {
    SimSession s("fail=afebusy");
    ASSERT_TRUE(s.opened());
    const size_t from = s.TraceLength();
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(s.scanner().WriteAfeRegister(0x20, 0x60), 0);
    const uint32_t elapsed = platform::TickCount() - start;
    EXPECT_GE(elapsed, 50u);  // five 10 ms sleeps
    EXPECT_LT(elapsed, 200u);
    for (size_t i = from; i < s.Trace().size(); ++i)
        EXPECT_NE(s.Trace()[i].rfind("write ", 0), 0u) << "nothing may be written";
}

TEST(RegisterSection, MissingSectionWritesNothingAndSucceeds) {
    SimSession s;
    ASSERT_TRUE(s.opened());
    const size_t from = s.TraceLength();
    EXPECT_EQ(s.scanner().ApplyRegisterSection("NoSuchSection"), 1);
    EXPECT_EQ(s.TraceLength(), from);
}

TEST(RegisterSection, ProfileWithoutPowerOnStillBringsUp) {
    std::string text(profile::BuiltInProfileText());
    const size_t at = text.find("[PowerOn]");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, "[PowerOff]");
    SimSession s("", text);
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    for (const std::string& line : s.Trace()) EXPECT_NE(line, "iface 0f 11");
}

TEST(RegisterSection, ShortAfeInitialListTakesTheMissingPairsFromTheBuiltInList) {
    std::string text(profile::BuiltInProfileText());
    const size_t at = text.find("AfeInitialx=");
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find('\n', at);
    text.replace(at, end - at, "AfeInitialx=01,33,02\r");
    SimSession s("", text);
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.scanner().FindScanner(), kStatusOk);
    // The first pair from the profile, the second's value and the rest from
    // the built-in list: nine AFE writes before the register file is read.
    std::vector<std::string> afeWrites;
    for (const std::string& line : s.Trace()) {
        if (line == "select 00") break;  // the shadow refresh starts
        if (line.rfind("write 51 ", 0) == 0) afeWrites.push_back(line);
    }
    ASSERT_EQ(afeWrites.size(), 9u);
    EXPECT_EQ(afeWrites[0], "write 51 01");
    EXPECT_EQ(afeWrites[8], "write 51 2a");
}

}  // namespace
}  // namespace xtr::engine::test
