// The virtual scanner's control side, through the transport: protocol,
// registers, motor, lamps, AFE, buttons, film-unit sense, persistence,
// faults and the trace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "sim/afe.h"
#include "sim/lamps.h"
#include "sim/options.h"
#include "sim/virtual_clock.h"
#include "sim_session.h"

namespace xtr::sim::testing {
namespace {

// --- Options ---------------------------------------------------------------

struct OptionCase {
    // Passed to OpenVirtualScanner as written, with no seed or trace added, so each row tests its
    // own text and nothing else.
    const char* options;
    bool opens;
};

class OptionsTest : public ::testing::TestWithParam<OptionCase> {};

// Success is judged by a non-null transport alone. The reason for a refusal is not looked at here;
// AFailedOpenTracesWhy checks that text.
TEST_P(OptionsTest, OpensOnlyWithWellFormedOptions) {
    const OptionCase& c = GetParam();
    auto t = OpenVirtualScanner(c.options);
    EXPECT_EQ(t != nullptr, c.opens) << c.options;
}

// Many rows sit on a boundary: dust=1000 opens and dust=1001 does not, the noise seed goes up to
// 18446744073709551615 (2^64 - 1), release takes four digits and refuses five, and a transfer
// count after fail=ctl@ starts at 1. An unknown key, a key without a value and a trailing comma
// each refuse the whole string.
INSTANTIATE_TEST_SUITE_P(
    Sim, OptionsTest,
    ::testing::Values(OptionCase{"", true}, OptionCase{"tpu=0,usb=1,warm=1,noise=0", true},
                      OptionCase{"id=5152:4800,release=0500", true},
                      OptionCase{"fail=ctl@3,fail=unplug@9,fail=slowreg@06,fail=dark", true},
                      OptionCase{"buttons=1:100-200;4:300-400", true},
                      OptionCase{"docdpi=600,filmdpi=2400,film=none", true},
                      OptionCase{"dust=40", true}, OptionCase{"dust=1000,film=none", true},
                      OptionCase{"dust=1001", false}, OptionCase{"dust=-1", false}, OptionCase{"dust=", false},
                      OptionCase{"filmdensity=2", true}, OptionCase{"filmdensity=0.3,film=none", true},
                      OptionCase{"filmdensity=4.5", false}, OptionCase{"filmdensity=-1", false},
                      OptionCase{"filmdensity=", false}, OptionCase{"filmdensity=2x", false},
                      OptionCase{"seed=7,noiseseed=18446744073709551615", true},
                      OptionCase{"noiseseed=", false}, OptionCase{"noiseseed=0x5", false},
                      OptionCase{"tpu=2", false}, OptionCase{"usb=3", false}, OptionCase{"id=05e3018a", false},
                      OptionCase{"release=10000", false}, OptionCase{"seed=-1", false},
                      OptionCase{"fail=ctl", false}, OptionCase{"fail=ctl@0", false},
                      OptionCase{"fail=slowreg@6", false}, OptionCase{"fail=melt", false},
                      OptionCase{"buttons=8:1-2", false}, OptionCase{"buttons=1:5-3", false},
                      OptionCase{"colour=1", false}, OptionCase{"tpu", false}, OptionCase{"tpu=1,", false},
                      OptionCase{"docdpi=0", false}));

// The trace file is named ahead of the bad option, and it receives the reason even though no
// transport comes back to the caller.
TEST(SimOptions, AFailedOpenTracesWhy) {
    const std::string path = TracePath("badopt");
    EXPECT_EQ(OpenVirtualScanner(("trace=" + path + ",speed=9").c_str()), nullptr);
    const auto lines = ReadLines(path);
    // Exactly one line is required: this guards the index below and shows that a failed open
    // traces nothing besides its reason.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "open failed: unknown option 'speed'");
}

TEST(SimOptions, AnUnreadablePictureFailsTheOpen) {
    const std::string path = TracePath("badpicture");
    // The option text is well formed, so the failure has to come from loading the picture and not
    // from the parser.
    EXPECT_EQ(OpenVirtualScanner(("trace=" + path + ",doc=/nonexistent/page.png," + UniqueSeed()).c_str()),
              nullptr);
    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 is a starts-with test. The rest of the message is left free, and the
    // whole line is printed if the prefix is wrong.
    EXPECT_EQ(lines[0].rfind("open failed: ", 0), 0u) << lines[0];
}

// A press with a release time yields two events and a press without one yields a single event. The
// script 2:500-900;1:100 therefore becomes three events, at 100 (press), 500 (press) and 900
// (release), although it is written out of order.
TEST(SimOptions, ButtonScriptIsSortedByTime) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions("buttons=2:500-900;1:100", o, error));
    // Must stay fatal, as the checks below index up to the third event.
    ASSERT_EQ(o.buttons.size(), 3u);
    EXPECT_EQ(o.buttons[0].timeMs, 100u);
    EXPECT_EQ(o.buttons[1].timeMs, 500u);
    EXPECT_FALSE(o.buttons[2].pressed);
}

// --- Identity and protocol -------------------------------------------------

struct IdentityCase {
    const char* options;
    uint16_t vendor, product, release;
    uint8_t speed;
};

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

// Checks two ways of learning about the device: its descriptor, which follows id= and release=,
// and the speed byte of request 0x8E, which follows usb=.
TEST_P(IdentityTest, DescriptorAndSpeedByte) {
    const IdentityCase& c = GetParam();
    Session s(c.options);
    ASSERT_TRUE(s.transport);
    platform::DeviceDescriptor d;
    ASSERT_TRUE(s.transport->GetDescriptor(d));
    EXPECT_EQ(d.vendorId, c.vendor);
    EXPECT_EQ(d.productId, c.product);
    EXPECT_EQ(d.release, c.release);
    // Starts at a value that no case expects, so a read that reports success without filling the
    // buffer still fails the comparison.
    uint8_t speed = 0xEE;
    ASSERT_TRUE(s.transport->ControlRead(0x8E, 0, &speed, 1));
    EXPECT_EQ(speed, c.speed);
}

// The id and release texts are read as hexadecimal: 5152:4800 gives 0x5152 and 0x4800, and 0500
// gives 0x0500.
INSTANTIATE_TEST_SUITE_P(Sim, IdentityTest,
                         ::testing::Values(IdentityCase{"", 0x05E3, 0x018A, 0x0100, 0x00},
                                           IdentityCase{"usb=1", 0x05E3, 0x018A, 0x0100, 0x08},
                                           IdentityCase{"id=5152:4800,release=0500", 0x5152, 0x4800, 0x0500, 0x00}));

TEST(SimProtocol, RegistersReadBackWhatWasWritten) {
    Session s("");
    ASSERT_TRUE(s.Write(0x38, 0xB3));
    ASSERT_TRUE(s.Write(0x39, 0xB0));
    EXPECT_EQ(s.Read(0x38), 0xB3);
    EXPECT_EQ(s.Read(0x39), 0xB0);
    // The status register is the device's, not the host's.
    ASSERT_TRUE(s.Write(0x41, 0xFF));
    // Bit 0 is the motor-moving bit. Writing 0xFF would set it if the host's value were stored,
    // and a later wait for idle would then see a motor that seems to run.
    EXPECT_EQ(s.Read(0x41) & 0x01, 0);
}

// Provokes five refusals in a row on one session. A refused transfer fails by itself and leaves
// the session usable, since the later steps still reach their own distinct refusals.
TEST(SimProtocol, RefusedTransfersFailAndSayWhy) {
    const std::string path = TracePath("refuse");
    Session s("trace=" + path);
    uint8_t data[4] = {1, 2, 3, 4};
    // Primed with a non-zero count so that the check below proves a refused bulk write resets it
    // to 0.
    uint32_t n = 99;
    ASSERT_TRUE(s.Select(0x28));
    EXPECT_FALSE(s.transport->BulkWrite(data, 4, &n));  // no header
    EXPECT_EQ(n, 0u);
    // The first argument is the direction: 0 announces a bulk read, 1 a bulk write. The header
    // itself is accepted here; the refusal comes at the read, because of the port selected
    // earlier.
    ASSERT_TRUE(s.Header(0, 4));
    EXPECT_FALSE(s.transport->BulkRead(data, 4, &n));  // port 0x28 is not readable
    // Differs from an accepted header in its leading bytes; the refusal line prints the first four
    // of them, 01 00 81 00.
    const uint8_t badHeader[8] = {1, 0, 0x81, 0, 4, 0, 0, 0};
    EXPECT_FALSE(s.transport->ControlWrite(0x82, 0, badHeader, 8));
    EXPECT_FALSE(s.transport->ControlWrite(0x99, 0, data, 1));
    EXPECT_FALSE(s.transport->ControlRead(0x84, 0, data, 2));
    const auto lines = ReadLines(path);
    std::vector<std::string> refusals;
    for (const auto& l : lines)
        if (l.rfind("refuse ", 0) == 0) refusals.push_back(l);
    // The whole list is compared, order included, so an additional refusal from the setup calls
    // would fail the test as well as a lacking one.
    const std::vector<std::string> expected = {
        "refuse bulk-out without header", "refuse bulk-in from unselected port",
        "refuse bulk header 01 00 81 00", "refuse control-write request 99", "refuse control-read of 2 bytes"};
    EXPECT_EQ(refusals, expected);
}

// With no scan started, the image read has to come back with an empty result, not stale bytes and
// not an endless wait.
TEST(SimProtocol, ImageReadWithoutScanReturnsNothing) {
    Session s("");
    const auto bytes = s.ReadImage(100);
    EXPECT_TRUE(bytes.empty());
}

// --- Virtual clock ----------------------------------------------------------

struct TransferCostCase {
    const char* options;
    // One register write is one control transfer. At usb=2, 80 of them in 10 ms make 125 us each;
    // at usb=1, 10 of them make 1 ms each.
    uint32_t controlsFor10ms;  // control transfers that take 10 ms
};

class TransferCostTest : public ::testing::TestWithParam<TransferCostCase> {};

TEST_P(TransferCostTest, TransfersCostModelledUsbTime) {
    Session s(GetParam().options);
    const uint32_t t0 = s.Now();
    for (uint32_t i = 0; i < GetParam().controlsFor10ms; ++i) ASSERT_TRUE(s.Write(0x10, 0));
    // Exact equality works because the counts add up to whole milliseconds: 80 x 125 us is 10 ms,
    // so the difference of two truncated readings is 10 whatever fraction the clock started from.
    EXPECT_EQ(s.Now() - t0, 10u);
    s.Sleep(250);
    EXPECT_EQ(s.Now() - t0, 260u);
}

INSTANTIATE_TEST_SUITE_P(Sim, TransferCostTest,
                         ::testing::Values(TransferCostCase{"usb=2", 80}, TransferCostCase{"usb=1", 10}));

// Each thread sleeps 500 ms in total, as 50 x 10 and as 25 x 20. A clock that simply added up all
// sleeps would show 1000.
TEST(SimClock, TwoSleepingThreadsAdvanceTogether) {
    Session s("");
    platform::Clock& clock = s.Clock();
    const uint32_t t0 = clock.TickCount();
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) clock.Sleep(10);
    });
    std::thread b([&] {
        for (int i = 0; i < 25; ++i) clock.Sleep(20);
    });
    a.join();
    b.join();
    // Both slept 500 ms of the same virtual time, side by side.
    EXPECT_EQ(clock.TickCount() - t0, 500u);
}

TEST(SimClock, AWaiterDoesNotOutrunABusyThread) {
    // One thread polls for a flag with 10 ms sleeps and a 1 s time-out in
    // virtual time; the other does real work (here: register traffic) before
    // setting it. However slowly that thread runs in real time, the waiter's
    // virtual time only moves when both sleep.
    Session s("");
    platform::Clock& clock = s.Clock();
    std::atomic<bool> flag{false};
    // A plain bool is enough: the waiter alone writes it, and the main thread reads it after join,
    // which orders the two accesses.
    bool timedOut = false;
    std::thread waiter([&] {
        const uint32_t t0 = clock.TickCount();
        while (!flag.load()) {
            // Takes 101 sleeps of 10 ms to trip. The busy thread's 200 writes cost just 25 ms of
            // virtual time, so a time-out means the waiter's sleeps ran ahead of it.
            if (clock.TickCount() - t0 > 1000) {
                timedOut = true;
                return;
            }
            clock.Sleep(10);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(s.Write(0x10, static_cast<uint8_t>(i)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    flag = true;
    // Puts the main thread to sleep too, the condition under which time moves, so that the
    // waiter's current sleep can end and it sees the flag.
    clock.Sleep(10);
    waiter.join();
    EXPECT_FALSE(timedOut);
}

TEST(SimClock, APollerWaitsForAThreadThatIsStillStarting) {
    // The driver starts its reader thread and polls a flag that the thread
    // sets before it ever touches the device. Time must not race ahead while
    // the thread is being scheduled (here the thread also spends 20 ms of
    // real time before it sets the flag). The thread joins the clock before
    // the poller starts, so the outcome does not hang on how soon a loaded
    // machine schedules it.
    Session s("");
    // The virtual clock's own type is needed for Touch. A cast to a reference throws if the
    // session runs on another clock, so the test fails at once instead of going on with a null
    // pointer.
    auto& clock = dynamic_cast<sim::VirtualClock&>(s.Clock());
    ASSERT_TRUE(s.Write(0x10, 0));
    std::atomic<bool> joined{false};
    std::atomic<bool> flag{false};
    const uint32_t t0 = clock.TickCount();
    clock.Sleep(15);
    std::thread starter([&] {
        // Touch makes this thread known to the clock before it reports itself as joined. In the
        // opposite order the poller could start while the clock still knows nothing of a second
        // thread.
        clock.Touch();
        joined = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag = true;
    });
    while (!joined.load()) std::this_thread::yield();
    while (!flag.load()) clock.Sleep(10);
    // The 20 ms of real delay allow about 7 polls at 3 ms each, so roughly 70 ms of virtual time
    // plus the 15 ms slept before the start. A poller that ran freely would pass 500 after 49
    // polls.
    starter.join();
    // 10 ms of virtual time for every 3 ms of real grace: well under 500.
    EXPECT_LT(clock.TickCount() - t0, 500u);
}

TEST(SimClock, AThreadBlockedOnAnotherHoldsNoTimeBackUntilItRunsAgain) {
    // The caller blocks on a condition variable until the reader delivers;
    // the reader meanwhile sleeps in virtual time (waiting for the device).
    // The caller's touches stand for a thread that was active a moment ago,
    // which would hold the sleeper back were it not marked blocked.
    Session s("");
    auto& clock = dynamic_cast<sim::VirtualClock&>(s.Clock());
    (void)clock.TickCount();
    std::atomic<bool> done{false};
    // Sleeps 10 x 10 = 100 ms of virtual time and then raises the flag. It serves both halves of
    // the test, which is why the first thread is joined before the flag is cleared and reused.
    auto sleeper = [&] {
        for (int i = 0; i < 10; ++i) clock.Sleep(10);
        done = true;
    };
    // The limit is in real time, because virtual time standing still is the very failure being
    // looked for.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Marked as blocked before the reader exists, so the reader's first sleep does not meet a
    // caller that still counts as awake.
    clock.BeginBlocked();
    std::thread reader(sleeper);
    while (!done.load() && std::chrono::steady_clock::now() < limit) {
        // A touch while blocked must not cancel the blocked mark; EndBlocked alone does that.
        clock.Touch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clock.EndBlocked();
    reader.join();
    EXPECT_TRUE(done.load()) << "the sleeper's time never moved while the other thread was blocked";

    // Running again, the thread holds time back as any awake thread does:
    // the sleeper only finishes once it sleeps too.
    done = false;
    const uint32_t t0 = clock.TickCount();
    std::thread second(sleeper);
    // About 30 ms of real time with a touch each millisecond. The main thread keeps counting as
    // awake, so the second sleeper may not get through its 100 ms.
    for (int i = 0; i < 30; ++i) {
        clock.Touch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(done.load());
    // As long as the sleeper's ten sleeps together, so both run side by side and the total below
    // is 100, not 200.
    clock.Sleep(100);
    second.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(clock.TickCount() - t0, 100u);
}

// --- Motor and carriage -----------------------------------------------------

struct MoveCase {
    // accel counts ramp entries in groups of 2 to the power multiplierField; feed counts the
    // microsteps between the two ramps.
    uint32_t accel, feed;
    int stepType, multiplierField;
    int64_t units;  // expected distance
};

class MoveTest : public ::testing::TestWithParam<MoveCase> {};

// Runs one move from home and checks it three ways: the position register, the virtual time it
// took and the trace line.
TEST_P(MoveTest, DistanceAndDurationFollowTheRegisters) {
    const MoveCase& c = GetParam();
    const std::string path = TracePath("move");
    Session s("trace=" + path);
    ASSERT_TRUE(s.Write(0x06, 0xD0));  // 18 clocks per step clock
    s.Move(+1, c.accel, c.feed, 291, c.stepType, c.multiplierField);
    // The shortest case lasts 3 steps of 87.3 us, about 262 us in all, so no further traffic may
    // come between starting the move and this read.
    EXPECT_EQ(s.Status() & 0x09, 0x01);  // moving, left home
    const uint32_t took = s.WaitIdle();
    ASSERT_TRUE(s.Select(0x48));
    // The move starts at home, position 0, so the position register reads the distance directly.
    EXPECT_EQ(static_cast<int64_t>(s.Read24(0x48)), c.units);
    // Every microstep lasts 291 x 18 clocks at 60 MHz.
    const uint32_t d = 1u << c.multiplierField;
    // The ramp is run twice, up and down. With accel 249, field 2 and feed 8 that is 2 x 4 x 249 +
    // 8 = 2000 microsteps; as half steps of one unit they cover 2000 units in 174.6 ms. Quarter
    // steps halve the distance: 2 x 2 x 10 + 360 = 400 steps are 200 units.
    const double steps = 2.0 * d * c.accel + c.feed;
    const double ms = steps * 291 * 18 / 60e3;
    EXPECT_NEAR(took, ms, 12.0);  // polled every 10 ms
    const auto lines = ReadLines(path);
    // The trace gives start, end and the duration rounded to whole milliseconds, for instance 0,
    // 2000 and 175. Unlike the polled time it has to match exactly.
    const std::string expected = "event move 0 " + std::to_string(c.units) + " " + std::to_string(std::lround(ms));
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

INSTANTIATE_TEST_SUITE_P(Sim, MoveTest,
                         ::testing::Values(MoveCase{249, 8, 1, 2, 2000},      // the MoveCarriage(2000) example
                                           MoveCase{1, 1, 1, 0, 3},           // shortest move
                                           MoveCase{100, 1000, 0, 0, 2400},   // full steps: 2 units each
                                           MoveCase{10, 360, 2, 1, 200},      // quarter steps
                                           MoveCase{10, 360, 3, 1, 100}));    // eighth steps

TEST(SimMotor, RampPeriodsSetTheDuration) {
    // A ramp of slow entries lasts longer than the same move at speed.
    Session s("");
    ASSERT_TRUE(s.Write(0x06, 0xD0));
    // The entries after the ramp hold 291, a faster period than the ramp's last one. They show up
    // a model that runs the feed from the wrong entry.
    std::vector<uint16_t> table(1020, 291);
    // Falls from 3000 to 3000 - 99 x 27 = 327.
    for (int i = 0; i < 100; ++i) table[i] = static_cast<uint16_t>(3000 - i * 27);
    s.WriteWords(0x5800, table);
    ASSERT_TRUE(s.Write(0x9D, 0x08));
    ASSERT_TRUE(s.Write(0x68, 0x7F));
    ASSERT_TRUE(s.Write(0x6A, 25));  // 100 ramp entries
    s.Write24(0x3D, 800);
    ASSERT_TRUE(s.Write(0x02, 0x18));
    ASSERT_TRUE(s.Write(0x0F, 0xFF));
    double us = 0;
    for (int i = 0; i < 100; ++i) us += 2.0 * table[i] * 18 / 60.0;
    // The feed runs at the ramp's last period, 327. Ramps of 99.8 ms and a feed of 78.5 ms give
    // about 178 ms, against 98 ms for 1000 steps all at that period.
    us += 800.0 * table[99] * 18 / 60.0;
    EXPECT_NEAR(s.WaitIdle(), us / 1000.0, 12.0);
    EXPECT_EQ(s.Read24(0x48), 1000u);
}

// One session makes four moves in a row, each starting where the last one ended, so their order
// matters.
TEST(SimMotor, StopsAtHomeAndAtTheFarEnd) {
    Session s("");
    ASSERT_TRUE(s.Write(0x06, 0xD0));
    s.Move(+1, 10, 2960, 100);  // 80 ramp steps + 2960: 3040 units
    s.WaitIdle();
    EXPECT_EQ(s.Read24(0x48), 3040u);
    // 13 inches back: the home sensor stops the motor at 0.
    const uint32_t t0 = s.Now();
    // Asks for 80 + 62380 units with just 3040 units to go.
    s.Move(-1, 10, 62380, 100);
    s.WaitIdle();
    EXPECT_EQ(s.Read24(0x48), 0u);
    EXPECT_EQ(s.Status() & 0x09, 0x08);
    // The bound is 91 ms for 3040 units plus 40 ms for polling and traffic. The full programmed
    // length would take about 1874 ms, so a motor that ran on against the stop would be noticed.
    EXPECT_LT(s.Now() - t0, 3040 * 100 * 18 / 60000 + 40);  // stopped early
    // Further than the travel: the carriage rests at the far stop.
    s.Move(+1, 10, 80000, 100);
    s.WaitIdle();
    EXPECT_EQ(s.Read24(0x48), 59000u);
    // A move that begins at the stop completes without hanging and leaves the position unchanged.
    s.Move(+1, 10, 100, 100);
    s.WaitIdle();
    EXPECT_EQ(s.Read24(0x48), 59000u);
}

TEST(SimMotor, StartWhileBusyIsIgnored) {
    Session s("");
    ASSERT_TRUE(s.Write(0x06, 0xD0));
    s.Move(+1, 10, 1960, 291);
    // The transfer itself succeeds; the start is what gets ignored. The end position is 80 + 1960
    // = 2040, where a second move queued behind the first would give 4080.
    ASSERT_TRUE(s.Write(0x0F, 0xFF));
    s.WaitIdle();
    EXPECT_EQ(s.Read24(0x48), 2040u);
}

// --- Lamps ------------------------------------------------------------------

TEST(SimLamp, ColdLampWarmsUpInTensOfSeconds) {
    Lamp lamp;
    lamp.Switch(true, 0, false);
    // The lamp takes its time in microseconds; the helper lets the checks below speak in seconds.
    const auto at = [&](double s) { return lamp.Brightness(static_cast<uint64_t>(s * 1e6)); };
    EXPECT_LT(at(1), 0.6);
    EXPECT_LT(at(10), 0.85);
    EXPECT_GT(at(30), 0.85);
    EXPECT_GT(at(60), 0.99);
    // Per-second change has dropped below 2 % by the time it reaches 85 %.
    EXPECT_LT((at(20) - at(19)) / at(20), 0.02);
}

TEST(SimLamp, WarmLampStabilisesFasterAndWarmOptionIsImmediate) {
    Lamp lamp;
    lamp.Switch(true, 0, false);
    lamp.Switch(false, 90'000'000, false);
    // Lit for 90 s, then off for 10 s. One second after relighting it is above 0.95, where the
    // cold lamp of the test above is still below 0.6: the heat outlasts the pause.
    lamp.Switch(true, 100'000'000, false);
    EXPECT_GT(lamp.Brightness(101'000'000), 0.95);
    Lamp warm;
    warm.Switch(true, 0, true);
    EXPECT_DOUBLE_EQ(warm.Brightness(0), 1.0);
    // Switched off, its light dies away within tens of milliseconds.
    warm.Switch(false, 10, true);
    EXPECT_GT(warm.Brightness(20), 0.99);
    // One time constant, 12 ms, after switching off at 10 us. The 200 ms check follows from it:
    // exp(-200/12) is about 6e-8.
    EXPECT_NEAR(warm.Brightness(10 + 12'000), std::exp(-1.0), 1e-6);
    EXPECT_LT(warm.Brightness(10 + 200'000), 1e-6);
    // The pure exponential would still leave about 1e-36, which this comparison does not accept as
    // 0, so the model has to cut the afterglow off.
    EXPECT_DOUBLE_EQ(warm.Brightness(10 + 1'000'000), 0.0);
}

struct LampCase {
    const char* options;
    uint8_t reg03, reg6c;
    bool lit;
    const char* event;  // expected trace event, or empty
};

class LampSwitchTest : public ::testing::TestWithParam<LampCase> {};

TEST_P(LampSwitchTest, RegistersSwitchTheLamps) {
    const LampCase& c = GetParam();
    const std::string path = TracePath("lamp");
    Session s(std::string(c.options) + ",trace=" + path);
    // The infrared lamp sits on bit 7 of this register, the other two on register 0x03: bit 4
    // switches a lamp on and bit 5 picks the film lamp. Bit 5 alone lights nothing.
    ASSERT_TRUE(s.Write(0x6C, c.reg6c));
    ASSERT_TRUE(s.Write(0x03, c.reg03));
    EXPECT_EQ((s.Status() & 0x04) != 0, c.lit);
    const auto lines = ReadLines(path);
    const bool traced = std::find(lines.begin(), lines.end(), std::string(c.event)) != lines.end();
    // A case with an empty event expects no match. With fail=dark the switching is still traced
    // while the status shows no light: the fault lies in the lamp, not in the register logic.
    EXPECT_EQ(traced, *c.event != 0) << c.event;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, LampSwitchTest,
    ::testing::Values(LampCase{"tpu=1", 0x10, 0x00, true, "event lamp reflective on"},
                      LampCase{"tpu=1", 0x30, 0x00, true, "event lamp film on"},
                      LampCase{"tpu=1", 0x00, 0x80, true, "event lamp infrared on"},
                      LampCase{"tpu=0", 0x30, 0x00, false, ""},  // no unit, no film lamp
                      LampCase{"tpu=0", 0x00, 0x80, false, ""},
                      LampCase{"tpu=1", 0x20, 0x00, false, ""},
                      LampCase{"tpu=1,fail=dark", 0x10, 0x00, false, "event lamp reflective on"}));

TEST(SimLamp, TimerSwitchesTheLampOffAfterTheIdleTime) {
    const std::string path = TracePath("lamptimer");
    Session s("trace=" + path);
    // Count 10, scale 2: 40 minutes.
    ASSERT_TRUE(s.Write(0x05, 0x20));
    // 0x10 lights the lamp and the low four bits hold the count, 0xA = 10. The next write repeats
    // both and adds the enable bit 0x80.
    ASSERT_TRUE(s.Write(0x03, 0x1A));
    ASSERT_TRUE(s.Write(0x03, 0x9A));
    s.Sleep(39 * 60 * 1000);
    EXPECT_NE(s.Status() & 0x04, 0);
    // Reaches 40 min 1 s. The status read at 39 minutes must not restart the count, or the lamp
    // would still be lit here.
    s.Sleep(61 * 1000);
    EXPECT_EQ(s.Status() & 0x04, 0);
    // The device clears the lamp bit in its own register, so a driver that reads it back learns
    // that the timer has fired.
    EXPECT_EQ(s.Read(0x03) & 0x10, 0);
    const auto lines = ReadLines(path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "event lamp reflective off"), lines.end());
}

TEST(SimLamp, TimerDisabledOrZeroNeverFires) {
    Session s("");
    ASSERT_TRUE(s.Write(0x03, 0x1A));  // enable bit clear
    s.Sleep(3600 * 1000);
    EXPECT_NE(s.Status() & 0x04, 0);
    // A count of 0 means no time limit, not an immediate switch-off.
    ASSERT_TRUE(s.Write(0x03, 0x90));  // enabled with count 0
    s.Sleep(3600 * 1000);
    EXPECT_NE(s.Status() & 0x04, 0);
}

// --- AFE --------------------------------------------------------------------

TEST(SimAfe, WriteGoesThroughAndIsBusyForAMoment) {
    const std::string path = TracePath("afe");
    Session s("trace=" + path);
    s.WriteAfe(0x20, 0x060);
    EXPECT_NE(s.Status() & 0x02, 0);  // one control transfer later: still busy
    s.Sleep(1);
    EXPECT_EQ(s.Status() & 0x02, 0);
    s.WriteAfe(0x28, 0x1FF);
    // The trace is read while the session is still open, so its lines have to reach the file as
    // they happen.
    const auto lines = ReadLines(path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "afe 20 060"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "afe 28 1ff"), lines.end());
}

TEST(SimAfe, GainLawAndOffsetSlope) {
    Afe afe;
    const struct {
        // The gain is 208 / (283 - code): code 75 gives 208/208 = 1 and code 255 gives 208/28,
        // about 7.43. Registers 0x28 and up hold the gains and 0x20 and up the offsets, so 0x29
        // and 0x21 both belong to channel 1.
        uint16_t code;
        double gain;
    } cases[] = {{0, 208.0 / 283}, {75, 1.0}, {255, 208.0 / 28}};
    for (const auto& c : cases) {
        afe.Write(0x29, c.code, 0);
        EXPECT_DOUBLE_EQ(afe.Gain(1), c.gain) << c.code;
    }
    // The offset DAC's step: 200 counts a code at unity gain, growing with
    // the gain (a unit's own spread is not drawn here: no SetUnit).
    const struct {
        uint16_t gainCode;
        // Negative, as a higher code lowers the output. At gain 7.43 the step is -200 x (0.85 +
        // 1.114), about -393 counts.
        double step;
    } steps[] = {{75, -200.0}, {255, -200.0 * (0.85 + 0.15 * 208.0 / 28)}};
    for (const auto& c : steps) {
        afe.Write(0x29, c.gainCode, 0);
        afe.Write(0x21, 100, 0);
        // Taking the difference of two neighbouring codes leaves the slope alone and makes the
        // test independent of the offset's zero point.
        const double a = afe.Offset(1);
        afe.Write(0x21, 101, 0);
        EXPECT_NEAR(afe.Offset(1) - a, c.step, 1e-9) << c.gainCode;
    }
    // A unit's channels differ from the nominal by a few percent.
    Afe unit;
    unit.SetUnit(12345);
    // Both channels are set to unity gain, so what differs between them below is the unit's spread
    // and not the gain term. The margin of 8 counts is 4 %.
    unit.Write(0x28, 75, 0);
    unit.Write(0x29, 75, 0);
    const double r = unit.CountsPerCode(0), g = unit.CountsPerCode(1);
    EXPECT_NEAR(r, 200, 8);
    EXPECT_NEAR(g, 200, 8);
    EXPECT_NE(r, g);
}

// --- Buttons and film-unit sense -------------------------------------------

TEST(SimInputs, ButtonScriptDrivesTheLines) {
    Session s("buttons=1:100-200;4:300-400;2:500-600");
    const struct {
        uint32_t atMs;
        uint8_t lines;  // bits 3, 5, 6 of 0x6D
    } expect[] = {{50, 0x68}, {150, 0x00}, {250, 0x68}, {350, 0x40}, {450, 0x68}, {550, 0x60}, {650, 0x68}};
    for (const auto& e : expect) {
        // The table holds absolute times, so its rows must ascend and the session must begin
        // before 50 ms; otherwise this unsigned difference wraps round to a huge sleep.
        s.Sleep(e.atMs - s.Now());
        EXPECT_EQ(s.Read(0x6D) & 0x68, e.lines) << e.atMs;
    }
}

TEST(SimInputs, FilmUnitSenseIsLowWhenAttached) {
    Session with("tpu=1");
    Session without("tpu=0");
    EXPECT_EQ(with.Read(0x6D) & 0x80, 0);
    EXPECT_EQ(without.Read(0x6D) & 0x80, 0x80);
}

// --- Persistence ------------------------------------------------------------

TEST(SimPersistence, MachineStateSurvivesReopenWithTheSameOptions) {
    const std::string options = UniqueSeed() + ",warm=1";
    {
        Session s(options, false);
        ASSERT_TRUE(s.Write(0x06, 0xD0 | 0x10));
        s.Move(+1, 10, 1440, 291);
        s.WaitIdle();
        ASSERT_TRUE(s.Write(0x03, 0x10));
    }
    {
        Session again(options + ",trace=" + TracePath("persist"), false);  // a trace does not make a new machine
        EXPECT_EQ(again.Read(0x06) & 0x10, 0x10);
        // 80 ramp steps plus a feed of 1440.
        EXPECT_EQ(again.Read24(0x48), 1520u);
        EXPECT_NE(again.Status() & 0x04, 0);
    }
    // A different seed is a different machine: carriage at home and the register bit clear, which
    // shows the state above is not shared by all sessions.
    Session other(UniqueSeed() + ",warm=1", false);
    EXPECT_EQ(other.Read(0x06) & 0x10, 0);
    EXPECT_EQ(other.Read24(0x48), 0u);
}

// The machine's identity is made of the parsed values, not the option text:
// `#` stands for a seed of the case's own, the same in both opens.
struct IdentityOptionsCase {
    const char* first;
    const char* second;
    bool sameMachine;
};

class MachineIdentityTest : public ::testing::TestWithParam<IdentityOptionsCase> {};

TEST_P(MachineIdentityTest, SameValuesFindTheSameMachine) {
    const IdentityOptionsCase& c = GetParam();
    // Drops the five characters of "seed=" and keeps the number, so that a case can also place it
    // inside other options.
    const std::string seed = UniqueSeed().substr(5);
    const auto expand = [&seed](std::string text) {
        // The search resumes after the inserted digits. With seed 42, noiseseed=1# becomes 142, a
        // value sure to differ from the seed itself.
        for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + seed.size()))
            text.replace(at, 1, seed);
        return text;
    };
    {
        Session s(expand(c.first), false);
        ASSERT_TRUE(s.transport) << c.first;
        ASSERT_TRUE(s.Write(0x06, 0x10));  // a bit the machine keeps across opens
    }
    Session again(expand(c.second), false);
    ASSERT_TRUE(again.transport) << c.second;
    EXPECT_EQ((again.Read(0x06) & 0x10) != 0, c.sameMachine) << c.first << " / " << c.second;
}

// The matching rows show what does not count: option order, defaults spelled out, an earlier value
// overridden by a later one, the order of button presses and the chosen fault. A changed value of
// the other options listed makes a new machine.
INSTANTIATE_TEST_SUITE_P(
    Sim, MachineIdentityTest,
    ::testing::Values(
        IdentityOptionsCase{"seed=#,tpu=1,usb=2", "usb=2,tpu=1,seed=#", true},
        IdentityOptionsCase{"seed=#",
                            "seed=#,tpu=1,usb=2,id=05e3:018a,release=0100,noiseseed=#,noise=1,warm=0,"
                            "docdpi=300,filmdpi=1200",
                            true},
        IdentityOptionsCase{"seed=#,warm=0,warm=1", "warm=1,seed=#", true},
        IdentityOptionsCase{"seed=#,buttons=2:500-900;1:100", "buttons=1:100;2:500-900,seed=#", true},
        IdentityOptionsCase{"seed=#,fail=dark", "seed=#,fail=ctl@9", true},
        IdentityOptionsCase{"seed=#", "seed=#,tpu=0", false},
        IdentityOptionsCase{"seed=#", "seed=#,usb=1", false},
        IdentityOptionsCase{"seed=#", "seed=#,noiseseed=1#", false},
        IdentityOptionsCase{"seed=#", "seed=#,warm=1", false},
        IdentityOptionsCase{"seed=#,buttons=1:100", "seed=#,buttons=1:100-200", false},
        IdentityOptionsCase{"seed=#", "seed=#,film=none", false},
        IdentityOptionsCase{"seed=#", "seed=#,dust=3", false},
        IdentityOptionsCase{"seed=#,dust=0", "seed=#", true}));

// --- Faults -----------------------------------------------------------------

TEST(SimFaults, ControlBulkZeroAndUnplugCountTransfers) {
    const std::string path = TracePath("faults");
    Session s("fail=ctl@3,trace=" + path);
    EXPECT_TRUE(s.Write(0x10, 1));
    EXPECT_TRUE(s.Write(0x10, 2));
    // The fault strikes once: the third transfer fails and the fourth works again. Opening the
    // session uses up none of the count.
    EXPECT_FALSE(s.Write(0x10, 3));
    EXPECT_TRUE(s.Write(0x10, 4));
    const auto lines = ReadLines(path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "fail ctl 3"), lines.end());

    Session b("fail=bulk@2");
    uint8_t data[2] = {0, 0};
    uint32_t n = 0;
    ASSERT_TRUE(b.Select(0x28));
    // Selecting and sending headers are control transfers and do not count towards bulk@2. A new
    // header goes ahead of each bulk write, including the one after the failure.
    ASSERT_TRUE(b.Header(1, 2));
    EXPECT_TRUE(b.transport->BulkWrite(data, 2, &n));
    ASSERT_TRUE(b.Header(1, 2));
    EXPECT_FALSE(b.transport->BulkWrite(data, 2, &n));
    ASSERT_TRUE(b.Header(1, 2));
    EXPECT_TRUE(b.transport->BulkWrite(data, 2, &n));

    Session u("fail=unplug@4");
    platform::DeviceDescriptor d;
    EXPECT_TRUE(u.transport->GetDescriptor(d));
    EXPECT_TRUE(u.Write(0x10, 1));
    EXPECT_TRUE(u.Write(0x10, 1));
    // The descriptor request counts as well: it was the first transfer, the two writes the second
    // and third. Unlike ctl and bulk, this fault is permanent, so the calls below fail too.
    EXPECT_FALSE(u.Write(0x10, 1));
    EXPECT_FALSE(u.transport->GetDescriptor(d));
    EXPECT_FALSE(u.Select(0x41));
}

struct StatusFaultCase {
    const char* fault;
    uint8_t mask;      // status bits examined after a move, a lamp switch and an AFE write
    uint8_t expected;
    int64_t position;  // carriage position after a 1000-unit move
};

class StatusFaultTest : public ::testing::TestWithParam<StatusFaultCase> {};

TEST_P(StatusFaultTest, PhysicalFaultsShowInTheStatus) {
    const StatusFaultCase& c = GetParam();
    Session s(c.fault);
    ASSERT_TRUE(s.Write(0x06, 0xD0));
    s.Move(+1, 10, 920, 291);
    // The limit is needed for motorstuck, whose moving bit stays set for good; a wait for idle
    // without one would not end.
    s.WaitIdle(2000);
    ASSERT_TRUE(s.Write(0x03, 0x10));
    s.WriteAfe(0x20, 0x80);
    // Long enough for a working AFE to finish, so a busy bit still set afterwards is the fault and
    // not the normal delay.
    s.Sleep(100);
    EXPECT_EQ(s.Status() & c.mask, c.expected);
    EXPECT_EQ(static_cast<int64_t>(s.Read24(0x48)), c.position);
}

// The first row is the healthy reference: lamp lit, not moving, not at home, AFE idle. With
// motorstuck the carriage still arrives at 1000 and just the status is wrong; with nomove it stays
// at 0 with the home bit set.
INSTANTIATE_TEST_SUITE_P(Sim, StatusFaultTest,
                         ::testing::Values(StatusFaultCase{"", 0x0F, 0x04, 1000},
                                           StatusFaultCase{"fail=afebusy", 0x02, 0x02, 1000},
                                           StatusFaultCase{"fail=motorstuck", 0x01, 0x01, 1000},
                                           StatusFaultCase{"fail=nomove", 0x08, 0x08, 0},
                                           StatusFaultCase{"fail=dark", 0x04, 0x00, 1000}));

TEST(SimFaults, NoHomeNeverReportsHome) {
    Session s("fail=nohome");
    EXPECT_EQ(s.Status() & 0x08, 0);
    // The carriage really is at position 0; the sensor bit alone is affected.
    EXPECT_EQ(s.Read24(0x48), 0u);
}

TEST(SimFaults, SlowRegisterHangsAndReadsBackWrong) {
    Session s("fail=slowreg@06");
    const uint32_t t0 = s.Now();
    // The slow write still reports success. A driver notices the fault by the time it took, 150 ms
    // or more, or by reading the register back.
    ASSERT_TRUE(s.Write(0x06, 0xD0));
    EXPECT_GE(s.Now() - t0, 150u);
    EXPECT_NE(s.Read(0x06), 0xD0);
    const uint32_t t1 = s.Now();
    // Another register keeps its normal speed and value, so the fault is tied to the one named in
    // the option.
    ASSERT_TRUE(s.Write(0x07, 0x12));
    EXPECT_LT(s.Now() - t1, 5u);
    EXPECT_EQ(s.Read(0x07), 0x12);
}

// --- Trace ------------------------------------------------------------------

TEST(SimTrace, ShortRegisterSequenceLineByLine) {
    const std::string path = TracePath("sequence");
    {
        Session s("trace=" + path);
        platform::DeviceDescriptor d;
        ASSERT_TRUE(s.transport->GetDescriptor(d));
        uint8_t speed = 0;
        ASSERT_TRUE(s.transport->ControlRead(0x8E, 0, &speed, 1));
        EXPECT_EQ(s.Read(0x41), 0x08);
        ASSERT_TRUE(s.Write(0x06, 0xD0));
        const uint8_t clockByte = 0x11;
        ASSERT_TRUE(s.transport->ControlWrite(0x8C, 0x0F, &clockByte, 1));
        // One AFE write appears as three register writes, the address and then the value's high
        // and low byte, followed by the decoded afe line.
        s.WriteAfe(0x20, 0x60);
        // 49152 words are 98304 bytes, sent under a single header. The address registers 0x5B and
        // 0x5C are set to 0x0100 before and put back to 0 afterwards.
        s.WriteWords(0x0100, std::vector<uint16_t>(49152, 7));
        ASSERT_TRUE(s.Write(0x03, 0x10));
    }
    const std::vector<std::string> expected = {
        "descriptor 05e3 018a 0100", "speed 00", "select 41", "read 41 08", "write 06 d0", "iface 0f 11",
        "write 51 20", "write 3a 00", "write 3b 60", "afe 20 060", "write 5b 01", "write 5c 00", "select 28",
        "header 1 98304", "bulk-out 28 98304", "write 5b 00", "write 5c 00", "write 03 10",
        "event lamp reflective on"};
    const auto lines = ReadLines(path);
    // Compares the common part first, so a lost or added line is reported where the two lists
    // part; the length check at the end catches a trace that is merely cut short or too long.
    const size_t n = std::min(lines.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(lines[i], expected[i]) << "first difference at line " << i + 1;
    }
    EXPECT_EQ(lines.size(), expected.size());
}

}  // namespace
}  // namespace xtr::sim::testing
