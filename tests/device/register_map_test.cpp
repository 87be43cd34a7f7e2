// The named register fields: each one a real bit range, no two names for the
// same bits, and a write through a name identical on the wire to the write
// through its numbers.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "device/register_map.h"
#include "device/usb_channel.h"
#include "fake_device.h"

namespace xtr::test {
namespace {

using device::RegisterField;
namespace reg = device::reg;

TEST(RegisterMap, EveryFieldIsABitRangeWithItsOwnNameAndBits) {
    std::set<std::string> names;
    std::set<std::tuple<int, int, int>> ranges;
    for (const RegisterField& f : reg::kRegisterFields) {
        SCOPED_TRACE(f.name);
        EXPECT_LE(f.hi, 7);
        EXPECT_LE(f.lo, f.hi);
        ASSERT_NE(f.name, nullptr);
        EXPECT_FALSE(std::string(f.name).empty());
        EXPECT_TRUE(names.insert(f.name).second) << "name used twice";
        EXPECT_TRUE(ranges.insert({f.reg, f.hi, f.lo}).second) << "bits named twice";
    }
}

TEST(RegisterMap, FieldValueAndWithFieldTouchOnlyTheFieldsBits) {
    for (const RegisterField& f : reg::kRegisterFields) {
        SCOPED_TRACE(f.name);
        const uint8_t mask = device::FieldMask(f.hi, f.lo);
        const uint8_t width = static_cast<uint8_t>(f.hi - f.lo + 1);
        const uint32_t top = (1u << width) - 1u;
        EXPECT_EQ(device::WithField(0x00, f, top), mask);
        EXPECT_EQ(device::WithField(0xFF, f, 0), static_cast<uint8_t>(~mask));
        EXPECT_EQ(device::FieldValue(mask, f), top);
        EXPECT_EQ(device::FieldValue(static_cast<uint8_t>(~mask), f), 0);
        // A value wider than the field keeps to the field.
        EXPECT_EQ(device::WithField(0x00, f, 0xFFFFFFFFu), mask);
    }
}

// Device status bits as the virtual scanner and the real device report them.
TEST(RegisterMap, StatusBitsDecodeTheStatusByte) {
    struct Case {
        uint8_t status;
        bool busy, afeBusy, lit, home, ready, running, empty;
    };
    const Case cases[] = {
        {0x00, false, false, false, false, false, false, false},
        {0x09, true, false, false, true, false, false, false},   // moving away from home
        {0x0C, false, false, true, true, false, false, false},   // lit lamp, at home
        {0x02, false, true, false, false, false, false, false},  // AFE busy
        {0x61, true, false, false, false, false, true, true},    // scanning, buffer empty
        {0x31, true, false, false, false, true, true, false},    // scanning, data ready
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(device::FieldValue(c.status, reg::kMotorBusy) != 0, c.busy);
        EXPECT_EQ(device::FieldValue(c.status, reg::kAfeBusy) != 0, c.afeBusy);
        EXPECT_EQ(device::FieldValue(c.status, reg::kLampLit) != 0, c.lit);
        EXPECT_EQ(device::FieldValue(c.status, reg::kAtHome) != 0, c.home);
        EXPECT_EQ(device::FieldValue(c.status, reg::kDataReady) != 0, c.ready);
        EXPECT_EQ(device::FieldValue(c.status, reg::kScanRunning) != 0, c.running);
        EXPECT_EQ(device::FieldValue(c.status, reg::kBufferEmpty) != 0, c.empty);
    }
}

class RegisterMapWireTest : public FakeChannelTest {};

TEST_F(RegisterMapWireTest, ANamedWriteSendsWhatTheNumberedWriteSends) {
    device::UsbChannel numbered;
    auto t = std::make_unique<FakeTransport>(&clock);
    FakeTransport* numberedFake = t.get();
    numbered.handle = std::move(t);
    for (const RegisterField& f : reg::kRegisterFields) {
        for (uint32_t value : {0u, 1u, 0xFFu}) {
            channel.registerShadow[f.reg] = 0xA5;
            numbered.registerShadow[f.reg] = 0xA5;
            fake->log.clear();
            numberedFake->log.clear();
            ASSERT_EQ(channel.SetRegisterBits(f, value), 1);
            ASSERT_EQ(numbered.SetRegisterBits(f.reg, f.hi, f.lo, value), 1);
            EXPECT_EQ(fake->log, numberedFake->log) << f.name << " = " << value;
            EXPECT_EQ(channel.ShadowField(f), device::FieldValue(numbered.registerShadow[f.reg], f));
        }
    }
    numbered.handle.reset();
}

}  // namespace
}  // namespace xtr::test
