// The front end's lamp calling order on the virtual scanner, from a cold
// start: find, SetLamp until warm (the first call initializes), lamp
// detection, the lamp timer, and the faults that end a warm-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "api/library_state.h"
#include "platform/clock.h"
#include "support/export_helpers.h"
#include "xtrb5152.h"

namespace {

using xtr::test::Status;
using xtr::test::ReadLines;
using xtr::api::Globals;
using xtr::api::Shared;
using xtr::api::TheScanner;

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) ++n;
    return n;
}

// The lamp the scanner reports lit (0, 1 or 4), read straight from it.
int32_t LitLamp() {
    int32_t lit = -1;
    EXPECT_EQ(TheScanner().GetLampState(lit), 0);
    return lit;
}

bool CarriageAtHome() {
    bool home = false;
    EXPECT_EQ(TheScanner().IsAtHome(home), 1);
    return home;
}

// One SetLamp call as the front end sees it: its result and the status.
struct Answer {
    XTR_BOOL result;
    uint16_t status;
};

// Calls SetLamp(lamp) while it answers the 0xA4 family (at most `limit`
// calls); the answers in order.
std::vector<Answer> WarmUp(uint8_t lamp, int limit = 120) {
    std::vector<Answer> answers;
    for (int i = 0; i < limit; ++i) {
        const XTR_BOOL r = SetLamp(0, lamp);
        answers.push_back({r, Status()});
        if (r == 1 || !XtrStatusCallSetLampAgain(answers.back().status)) break;
    }
    return answers;
}

std::string Describe(const std::vector<Answer>& answers) {
    std::string s;
    char buffer[16];
    for (const Answer& a : answers) {
        std::snprintf(buffer, sizeof buffer, "%d:%04x ", a.result, a.status);
        s += buffer;
    }
    return s;
}

// The passes 0xA400 + first, 0xA401 + first, ... in order (at least
// `minPasses` of them), then success.
void ExpectWarmUpSequence(const std::vector<Answer>& answers, size_t minPasses, size_t first = 0) {
    ASSERT_FALSE(answers.empty());
    ASSERT_EQ(answers.back().result, 1) << Describe(answers);
    EXPECT_EQ(answers.back().status, 0) << Describe(answers);
    ASSERT_GE(answers.size(), minPasses + 1) << Describe(answers);
    for (size_t i = 0; i + 1 < answers.size(); ++i) {
        EXPECT_EQ(answers[i].result, 0) << Describe(answers);
        EXPECT_EQ(answers[i].status, XTR_STATUS_WARMING + first + i) << Describe(answers);
    }
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TerminateScanner(0);
        auto& shared = Shared();
        shared.leadEdgeOffset = 0;
        shared.sideEdgeOffset = 0;
        shared.lastLamp = 0;
        shared.motorTableFlag = 0;
        Globals().warmupCount = 0;
        Globals().lastStatus = 0;
        trace = std::string(::testing::TempDir()) + "xtr-lamp-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".trace";
        std::remove(trace.c_str());
    }
    void TearDown() override { TerminateScanner(0); }

    // Opens a fresh virtual scanner (its own seed) with `options`.
    void Open(int seed, const std::string& options = "") {
        std::string path = "sim:seed=" + std::to_string(seed) + ",noise=0,trace=" + trace;
        if (!options.empty()) path += "," + options;
        ASSERT_EQ(FindScannerEx(0, path.c_str()), 1) << std::hex << Status();
    }

    // The first SetLamp of a cold scanner initializes it and switches nothing.
    void Initialize(uint8_t lamp) {
        const int32_t litBefore = LitLamp();
        EXPECT_EQ(SetLamp(0, lamp), 0);
        EXPECT_EQ(LitLamp(), litBefore) << "the initializing call switches no lamp";
        ASSERT_EQ(Status(), XTR_STATUS_INITIALIZED);
        EXPECT_TRUE(Shared().leadEdgeOffset != 0 || Shared().sideEdgeOffset != 0);
        EXPECT_EQ(TheScanner().Request().leadEdgeOffset, Shared().leadEdgeOffset);
        EXPECT_EQ(Globals().warmupCount, 0);
        EXPECT_EQ(Shared().lastLamp, 0);
    }

    std::string trace;
};

TEST_F(FrontEnd, ColdReflectiveLampWarmsUpPassByPass) {
    Open(201);
    Initialize(1);
    const uint32_t start = xtr::platform::TickCount();
    const auto answers = WarmUp(1);
    const uint32_t took = xtr::platform::TickCount() - start;
    // A cold lamp needs several samples before it is bright and steady.
    ExpectWarmUpSequence(answers, 3);
    EXPECT_EQ(Shared().lastLamp, 1);
    EXPECT_EQ(Globals().warmupCount, 0);
    EXPECT_EQ(Globals().currentLamp, 1);
    EXPECT_EQ(LitLamp(), 1);
    EXPECT_TRUE(CarriageAtHome()) << "back from the white reference";
    EXPECT_GE(took, 3000u) << "a cold lamp takes seconds, sample by sample, to warm";

    // Already on and warm: answered in the same call, after two samples a
    // second apart that find it steady.
    const auto before = ReadLines(trace);
    EXPECT_EQ(SetLamp(0, 1), 1);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(CountLines(ReadLines(trace), "event scan start", before.size()), 2u);
    EXPECT_TRUE(CarriageAtHome());
}

// A lamp recorded warm that went out and was lit again cold (a mode's
// register list lights the reflective lamp): SetLamp warms it again instead
// of answering "warm" at once.
TEST_F(FrontEnd, ALampLitAgainColdWarmsUpAgain) {
    Open(214);
    Initialize(1);
    ExpectWarmUpSequence(WarmUp(1), 10);
    ASSERT_EQ(Shared().lastLamp, 1);
    ASSERT_EQ(TheScanner().SelectLamp(0), 1);
    xtr::platform::SleepMs(900000);  // a quarter of an hour dark: cold
    ASSERT_EQ(TheScanner().SelectLamp(1), 1);
    ASSERT_EQ(LitLamp(), 1);
    const auto again = WarmUp(1);
    ExpectWarmUpSequence(again, 10);
    EXPECT_EQ(Shared().lastLamp, 1);
    EXPECT_TRUE(CarriageAtHome());
}

TEST_F(FrontEnd, WarmLampIsStableOnTheSecondSample) {
    Open(202, "warm=1");
    Initialize(1);
    // The first sample has nothing to compare with; the second is steady.
    const auto answers = WarmUp(1);
    ExpectWarmUpSequence(answers, 2);
    EXPECT_EQ(answers.size(), 3u) << Describe(answers);
}

TEST_F(FrontEnd, LampDetectionFollowsTheLitLamp) {
    Open(203, "warm=1");
    Initialize(1);
    ExpectWarmUpSequence(WarmUp(1), 1);
    // Reflective lamp lit: the detection keeps it (the answer is 0 always).
    EXPECT_EQ(SetLamp(0, 0xFF), 0);
    EXPECT_EQ(Status(), XTR_STATUS_REFLECTIVE_LAMP);
    EXPECT_EQ(LitLamp(), 1);
    EXPECT_EQ(Globals().currentLamp, 0xFF);

    // Film lamp lit: the unit's light window shows through the holder.
    ExpectWarmUpSequence(WarmUp(4), 1);
    EXPECT_EQ(Shared().lastLamp, 4);
    EXPECT_FALSE(CarriageAtHome()) << "a film warm-up ends over the unit's light";
    const uint32_t before = xtr::platform::TickCount();
    EXPECT_EQ(SetLamp(0, 0xFF), 0);
    EXPECT_EQ(Status(), XTR_STATUS_FILM_LAMP);
    EXPECT_EQ(LitLamp(), 4);
    EXPECT_LT(xtr::platform::TickCount() - before, 60000u) << "a strip of 280 lines";
    // Again, from where the first detection left the carriage.
    EXPECT_EQ(SetLamp(0, 0xFF), 0);
    EXPECT_EQ(Status(), XTR_STATUS_FILM_LAMP);
}

TEST_F(FrontEnd, DetectionWithAnEmptyHolderStillSeesTheLightWindow) {
    Open(204, "warm=1,film=none");
    Initialize(4);
    ExpectWarmUpSequence(WarmUp(4), 1);
    EXPECT_EQ(SetLamp(0, 0xFF), 0);
    EXPECT_EQ(Status(), XTR_STATUS_FILM_LAMP);
}

TEST_F(FrontEnd, LampGoesOutByItsTimerAfterAScan) {
    Open(205, "warm=1");
    Initialize(1);
    ExpectWarmUpSequence(WarmUp(1), 1);
    ASSERT_EQ(LitLamp(), 1);

    // A small scan: one inch by a tenth at 300 dpi, colour.
    ScanParameter p{};
    p.xResolution = 300;
    p.yResolution = 300;
    p.width = 4800;
    p.length = 480;
    p.bitsPerPixel = 24;
    ASSERT_EQ(SetScanParameter(0, &p), 1) << std::hex << Status();
    ASSERT_TRUE(xtr::test::EnsureCalibrated(1));
    XtrDataStatus data{};
    ASSERT_EQ(GetDataStatus(0, &data), 1);
    ASSERT_GT(data.lineSize, 0u);
    ASSERT_GT(data.lines, 0u);
    ASSERT_EQ(StartScanEx(0, 0), 1) << std::hex << Status();
    std::vector<uint8_t> image(static_cast<size_t>(data.lineSize) * data.lines);
    EXPECT_EQ(ReadScan(0, 0, image.data(), static_cast<uint32_t>(image.size())), 1) << std::hex << Status();
    EXPECT_EQ(StopScanEx(0, 0), 1) << std::hex << Status();
    EXPECT_EQ(LitLamp(), 1) << "the lamp stays on between scans";

    // The scan's end re-armed the timer with 12 minutes of idle time.
    xtr::platform::SleepMs(11 * 60 * 1000);
    EXPECT_EQ(LitLamp(), 1);
    xtr::platform::SleepMs(2 * 60 * 1000);
    EXPECT_EQ(LitLamp(), 0);
    EXPECT_GE(CountLines(ReadLines(trace), "event lamp-timer"), 1u);
    // lastLamp still says 1, but the lamp is dark: the request starts over.
    EXPECT_EQ(SetLamp(0, 1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_WARMING);
    EXPECT_EQ(LitLamp(), 1);
    ExpectWarmUpSequence(WarmUp(1), 0, 1);
}

TEST_F(FrontEnd, AnotherLampMidWarmUpStartsOverFromHome) {
    Open(213);  // cold lamps: the reflective warm-up takes several passes
    Initialize(1);
    EXPECT_EQ(SetLamp(0, 1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_WARMING);
    EXPECT_EQ(SetLamp(0, 1), 0);
    ASSERT_EQ(Status(), XTR_STATUS_WARMING + 1) << "the first pass went to the white reference";
    EXPECT_FALSE(CarriageAtHome());
    // The film lamp now: the request starts over, switched, from home.
    EXPECT_EQ(SetLamp(0, 4), 0);
    EXPECT_EQ(Status(), XTR_STATUS_WARMING);
    EXPECT_EQ(LitLamp(), 4);
    EXPECT_TRUE(CarriageAtHome());
    ExpectWarmUpSequence(WarmUp(4), 1, 1);
    EXPECT_EQ(Shared().lastLamp, 4);
}

TEST_F(FrontEnd, ButtonsFromTheScript) {
    // Button 4 held from 20 s to 30 s of the machine's time, button 7 from
    // 40 s to 41 s.
    Open(209, "buttons=4:20000-30000;7:40000-41000");
    Globals().lastButton = 0;
    auto sleepUntil = [](uint32_t ms) {
        const uint32_t now = xtr::platform::TickCount();
        ASSERT_LT(now, ms);
        xtr::platform::SleepMs(ms - now);
    };
    auto read = [] {
        XtrButtonRecord record{0x55, 0x55};
        EXPECT_EQ(ReadPushButton(0, &record), 1);
        EXPECT_EQ(Status(), 0);
        return std::make_pair(int(record.event), int(record.mask));
    };
    const auto none = std::make_pair(0, 0);
    sleepUntil(15000);
    EXPECT_EQ(read(), none);
    sleepUntil(21000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(), none) << "held";
    sleepUntil(31000);
    EXPECT_EQ(read(), std::make_pair(0x80, 0x08)) << "released";
    EXPECT_EQ(read(), none) << "reported once";
    sleepUntil(40500);
    EXPECT_EQ(read(), none);
    sleepUntil(42000);
    EXPECT_EQ(read(), std::make_pair(0x80, 0x40));
    EXPECT_EQ(read(), none);
}

TEST_F(FrontEnd, OtherLampValues) {
    Open(206, "warm=1");
    Initialize(0);
    // Lamp 0: nothing to switch, success at once; a lamp that is lit stays
    // lit until its timer puts it out.
    const int32_t lit = LitLamp();
    EXPECT_EQ(SetLamp(0, 0), 1);
    EXPECT_EQ(Shared().lastLamp, 0);
    EXPECT_EQ(LitLamp(), lit);
    // Infrared: switched at scan start, not here.
    EXPECT_EQ(SetLamp(0, 8), 1);
    EXPECT_EQ(Shared().lastLamp, 8);
    EXPECT_EQ((TheScanner().Channel().registerShadow[0x6C] >> 7) & 1, 0);
    // A value that names no lamp is refused instead of warming for ever.
    EXPECT_EQ(SetLamp(0, 2), 0);
    EXPECT_EQ(Status(), XTR_STATUS_SWITCH_SELECT);
    EXPECT_EQ(Globals().warmupCount, 0);
}

TEST_F(FrontEnd, FilmLampsNeedTheTransparencyUnit) {
    Open(207, "warm=1,tpu=0");
    Initialize(4);
    Shared().lastLamp = 1;
    const int32_t lit = LitLamp();
    for (uint8_t lamp : {uint8_t{4}, uint8_t{8}, uint8_t{12}}) {
        EXPECT_EQ(SetLamp(0, lamp), 0) << int(lamp);
        EXPECT_EQ(Status(), XTR_STATUS_NO_TPU) << int(lamp);
        EXPECT_EQ(Shared().lastLamp, 1) << int(lamp);
        EXPECT_EQ(LitLamp(), lit) << int(lamp);
    }
    // The reflective lamp needs no unit (and, lit and recorded as the last
    // lamp, is on and warm at once).
    EXPECT_EQ(SetLamp(0, 1), 1);
    EXPECT_EQ(Status(), 0);
}

TEST_F(FrontEnd, RefusedWhileTheCarriageMoves) {
    Open(208, "warm=1");
    Initialize(1);
    auto& scanner = TheScanner();
    const int32_t lit = LitLamp();
    scanner.SetNoWaitAfterMove(true);
    ASSERT_EQ(scanner.MoveCarriage(20000), 1);
    scanner.SetNoWaitAfterMove(false);
    EXPECT_EQ(SetLamp(0, 4), 0);
    EXPECT_EQ(Status(), XTR_STATUS_MOTOR_RUNNING);
    EXPECT_EQ(LitLamp(), lit) << "nothing switched";
    EXPECT_EQ(Globals().currentLamp, 4);
    EXPECT_EQ(Globals().warmupCount, 0);
    ASSERT_EQ(scanner.WaitMotorStop(), 1);
}

TEST_F(FrontEnd, DarkLampsEndTheWarmUp) {
    struct Case {
        uint8_t lamp;
        uint16_t code;
    };
    // The film lamp's own code, and for the reflective lamp the code of the
    // same family instead of a warm-up that runs into its limit and reports
    // success.
    const Case cases[] = {{4, XTR_STATUS_FILM_LAMP_DARK}, {1, XTR_STATUS_REFLECTIVE_LAMP_DARK}};
    int seed = 210;
    for (const Case& c : cases) {
        // Initialized with working lamps, then opened again with none.
        SetUp();
        Open(seed, "warm=1");
        Initialize(c.lamp);
        TerminateScanner(0);
        const std::string path = "sim:seed=" + std::to_string(seed++) + ",noise=0,warm=1,fail=dark";
        ASSERT_EQ(FindScannerEx(0, path.c_str()), 1) << std::hex << Status();
        const auto answers = WarmUp(c.lamp);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().result, 0) << Describe(answers);
        EXPECT_EQ(answers.back().status, c.code) << Describe(answers);
        // Late means more than 10 passes or 10 seconds.
        EXPECT_LE(answers.size(), 13u) << Describe(answers);
        EXPECT_EQ(Globals().warmupCount, 0);
        EXPECT_EQ(Shared().lastLamp, 0);
        EXPECT_TRUE(CarriageAtHome());
        TerminateScanner(0);
    }
}

TEST_F(FrontEnd, ASearchThatCannotSucceedEndsTheCalls) {
    // No light, so no edges: the first call answers "initialized, call
    // again" as usual, the second failed search ends it.
    Open(212, "fail=dark");
    EXPECT_EQ(SetLamp(0, 1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_INITIALIZED);
    EXPECT_EQ(Shared().leadEdgeOffset, 0);
    EXPECT_EQ(SetLamp(0, 1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_SEARCH_FAILED);
    EXPECT_EQ(Globals().warmupCount, 0);
}

TEST_F(FrontEnd, InitializationFailuresComeBackFromTheFirstCall) {
    // A carriage that never moves fails the initialization's movement check.
    Open(221, "fail=nomove");
    EXPECT_EQ(SetLamp(0, 1), 0);
    EXPECT_EQ(Status(), XTR_STATUS_STUCK_AT_HOME);
    EXPECT_EQ(Shared().leadEdgeOffset, 0);
    EXPECT_EQ(Shared().sideEdgeOffset, 0);
}

TEST_F(FrontEnd, TransferFailures) {
    // Initialized and closed; the same machine is opened again with a fault
    // counted from the new open (bring-up, then the warm-up).
    Open(222, "warm=1");
    Initialize(1);
    TerminateScanner(0);
    const std::string machine = "sim:seed=222,noise=0,warm=1";

    // One failed control transfer is retried by the register protocol: the
    // warm-up does not notice it.
    ASSERT_EQ(FindScannerEx(0, (machine + ",fail=ctl@2500").c_str()), 1) << std::hex << Status();
    ExpectWarmUpSequence(WarmUp(1), 1);
    TerminateScanner(0);
    Shared().lastLamp = 0;

    // A device that goes away mid warm-up: a failed step's code ends the
    // request (not the warming family) and clears the pass count.
    ASSERT_EQ(FindScannerEx(0, (machine + ",fail=unplug@2500").c_str()), 1) << std::hex << Status();
    const auto answers = WarmUp(1);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().result, 0) << Describe(answers);
    EXPECT_EQ(answers.back().status >> 8, 0x9B) << Describe(answers);
    EXPECT_EQ(Globals().warmupCount, 0);
    EXPECT_FALSE(TheScanner().Request().warmupScan) << "a failed sample leaves no warm-up flag";
    EXPECT_FALSE(TheScanner().Request().calibrationScan);
}

}  // namespace
