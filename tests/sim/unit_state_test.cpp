// The virtual scanner's state across host processes: the record a unit
// leaves in the private directory, what a new process's machine makes of
// it, and the records it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/clock.h"
#include "platform/private_file.h"
#include "sim/options.h"
#include "sim/unit_state.h"
#include "sim/virtual_scanner.h"

namespace xtr::sim {
namespace {

std::string KeyOf(const std::string& options) {
    Options o;
    std::string error;
    EXPECT_TRUE(ParseOptions(options.c_str(), o, error)) << error;
    return o.machineKey;
}

UnitState Sample() {
    UnitState s;
    s.lamps[0] = {true, 0.75};
    s.lamps[1] = {false, 0.25};
    s.lamps[2] = {false, 1.0};
    s.carriageQ = 3200;
    s.lampControl = 0x9F;
    s.outputControl = 0x10;
    s.outputLines = 0x00;
    s.timerIdleUs = 5'000'000;
    s.wallUs = WallClockUs();
    return s;
}

TEST(UnitState, RecordRoundTrips) {
    const std::string key = KeyOf("seed=901");
    const UnitState s = Sample();
    UnitState back;
    ASSERT_TRUE(ParseUnitState(FormatUnitState(key, s), key, back));
    EXPECT_EQ(back.lamps[0].on, true);
    EXPECT_NEAR(back.lamps[0].warmth, 0.75, 1e-9);
    EXPECT_NEAR(back.lamps[1].warmth, 0.25, 1e-9);
    EXPECT_EQ(back.carriageQ, 3200);
    EXPECT_EQ(back.lampControl, 0x9F);
    EXPECT_EQ(back.outputControl, 0x10);
    EXPECT_EQ(back.timerIdleUs, 5'000'000u);
    EXPECT_EQ(back.wallUs, s.wallUs);
}

TEST(UnitState, ForeignAndMalformedRecordsAreRefused) {
    const std::string key = KeyOf("seed=902");
    const std::string good = FormatUnitState(key, Sample());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"another unit", FormatUnitState(KeyOf("seed=903"), Sample())},
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"no final newline", good.substr(0, good.size() - 1)},
        {"other magic", replaced("xtr-sim-unit 1", "xtr-sim-unit 2")},
        {"warmth above 1", replaced("0.750000000", "1.5")},
        {"warmth not a number", replaced("0.750000000", "nan")},
        {"carriage past the stop", replaced("carriage 3200", "carriage 99999999")},
        {"register above a byte", replaced("regs 159", "regs 400")},
        {"trailing junk in a number", replaced("carriage 3200", "carriage 3200x")},
        {"a line more", good + "extra\n"},
    };
    for (const Case& c : cases) {
        UnitState out;
        out.carriageQ = -7;
        EXPECT_FALSE(ParseUnitState(c.text, key, out)) << c.what;
        EXPECT_EQ(out.carriageQ, -7) << c.what << ": left untouched";
    }
}

// A unit closed by its process leaves its lamps, lamp registers and
// carriage on record.
TEST(UnitState, AClosedUnitLeavesItsLampAndCarriageOnRecord) {
    const std::string options = "seed=904,noise=0";
    auto t = OpenVirtualScanner(options.c_str());
    ASSERT_NE(t, nullptr);
    // Reflective lamp on (0x03 bits 5..4 = 01) through the register protocol.
    const uint8_t select[2] = {0x03, 0x10};
    ASSERT_TRUE(t->ControlWrite(0x83, 0, select, 2));
    t->DeviceClock()->Sleep(30000);
    t.reset();
    UnitState s;
    ASSERT_TRUE(LoadUnitState(KeyOf(options), s));
    EXPECT_TRUE(s.lamps[0].on);
    EXPECT_FALSE(s.lamps[1].on);
    // 30 s lit from cold: 1 - e^-2.
    EXPECT_NEAR(s.lamps[0].warmth, 1.0 - std::exp(-2.0), 0.01);
    EXPECT_EQ(s.lampControl & 0x30, 0x10);
    EXPECT_EQ(s.carriageQ, 0);
}

// A new process's machine meets the unit as the record left it, heated or
// cooled by the real time since; the lamp-off timer may have switched the
// lamp off meanwhile. (A machine is made once per process and options, so
// each case is a unit of its own.)
TEST(UnitState, ANewMachineMeetsTheLampTheLastProcessLeft) {
    struct Case {
        const char* what;
        bool on;
        double warmth;
        double awaySeconds;
        uint8_t lampControl;
        bool litAfter;
        double warmthAfter;  // expected warmth
    };
    const Case cases[] = {
        {"lit, a second away", true, 0.9, 1.0, 0x10, true, 1.0 - 0.1 * std::exp(-1.0 / 15.0)},
        {"dark, ten minutes away", false, 1.0, 600.0, 0x00, false, std::exp(-600.0 / 180.0)},
        // Timer of 1 minute armed, 20 minutes away: off after a minute, cold since.
        {"timer fired while away", true, 1.0, 1200.0, 0x91, false, std::exp(-1140.0 / 180.0)},
    };
    int seed = 910;
    for (const Case& c : cases) {
        const std::string options = "seed=" + std::to_string(seed++) + ",noise=0";
        UnitState s;
        s.lamps[0] = {c.on, c.warmth};
        s.lampControl = c.lampControl;
        s.carriageQ = 4 * 800;
        s.wallUs = WallClockUs() - static_cast<int64_t>(c.awaySeconds * 1e6);
        ASSERT_TRUE(SaveUnitState(KeyOf(options), s));
        auto t = OpenVirtualScanner(options.c_str());
        ASSERT_NE(t, nullptr) << c.what;
        // Status register 0x41: bit 2 lamp lit, bit 3 home.
        const uint8_t selectStatus = 0x41;
        ASSERT_TRUE(t->ControlWrite(0x83, 0, &selectStatus, 1));
        uint8_t status = 0;
        ASSERT_TRUE(t->ControlRead(0x84, 0, &status, 1));
        EXPECT_EQ((status & 0x04) != 0, c.litAfter) << c.what;
        EXPECT_EQ(status & 0x08, 0) << c.what << ": the carriage stays where it was left";
        t.reset();
        UnitState after;
        ASSERT_TRUE(LoadUnitState(KeyOf(options), after));
        EXPECT_EQ(after.lamps[0].on, c.litAfter) << c.what;
        EXPECT_NEAR(after.lamps[0].warmth, c.warmthAfter, 0.01) << c.what;
        EXPECT_EQ(after.carriageQ, 4 * 800) << c.what;
    }
}

TEST(UnitState, AMalformedRecordLeavesTheUnitFresh) {
    const std::string options = "seed=920,noise=0";
    const std::string path = UnitStatePath(KeyOf(options));
    ASSERT_FALSE(path.empty());
    const std::string junk = "xtr-sim-unit 1\nkey nothing of ours\n";
    ASSERT_TRUE(platform::ReplaceFilePrivately(path, junk.data(), junk.size()));
    auto t = OpenVirtualScanner(options.c_str());
    ASSERT_NE(t, nullptr);
    const uint8_t selectStatus = 0x41;
    ASSERT_TRUE(t->ControlWrite(0x83, 0, &selectStatus, 1));
    uint8_t status = 0;
    ASSERT_TRUE(t->ControlRead(0x84, 0, &status, 1));
    EXPECT_EQ(status & 0x0C, 0x08) << "every lamp off, the carriage at home";
}

}  // namespace
}  // namespace xtr::sim
