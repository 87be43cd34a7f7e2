// Opening devices by path: identity acceptance, link speed, bad paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/usb_channel.h"
#include "fake_device.h"
#include "platform/clock.h"

namespace xtr::test {
namespace {

// Checks which devices a UsbChannel accepts and what it leaves behind after an open, a refusal and
// a close. One parameterized suite goes through OpenDevice with path strings; the other hands a
// scripted FakeTransport to AdoptDevice, so that each check can be made to fail by itself. The
// tests share the library's current clock, which an accepted device may replace. Each channel
// therefore has to be closed by the end of its test, or the next comparison with RealClock would
// fail.
struct OpenCase {
    const char* path;
    int opened;
    uint32_t usbSpeed;
    uint32_t release;
};

// Rows that expect a refusal carry zeros for speed and release; these are not compared.
class ChannelOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ChannelOpen, AcceptsOnlySupportedScanners) {
    const OpenCase& c = GetParam();
    device::UsbChannel channel;
    EXPECT_EQ(channel.OpenDevice(c.path), c.opened) << c.path;
    if (c.opened) {
        EXPECT_EQ(channel.usbSpeed, c.usbSpeed);
        EXPECT_EQ(channel.deviceRelease, c.release);
    } else {
        // Nothing of a refused device stays behind, not even its clock.
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_EQ(&platform::CurrentClock(), &platform::RealClock());
    }
    // Runs for refused paths as well: closing reports 1 even when nothing was opened.
    EXPECT_EQ(channel.CloseDevice(), 1);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(channel.CloseDevice(), 1);  // closing a closed channel is fine
}

// A plain "sim" reports speed 2 and release 0x0100, and the options change one property each. The
// release digits are hexadecimal, so 0500 is expected as 0x0500. The two refused ids each pair an
// accepted half with a foreign one, which shows that vendor and product must match together.
INSTANTIATE_TEST_SUITE_P(
    Paths, ChannelOpen,
    ::testing::Values(OpenCase{"sim", 1, 2, 0x0100},
                      OpenCase{"sim:usb=1", 1, 1, 0x0100},
                      OpenCase{"sim:release=0500", 1, 2, 0x0500},
                      OpenCase{"sim:id=5152:4800", 1, 2, 0x0100},
                      OpenCase{"sim:id=05e3:018b", 0, 0, 0},
                      OpenCase{"sim:id=1234:018a", 0, 0, 0},
                      OpenCase{"sim:bogus=1", 0, 0, 0},
                      OpenCase{"", 0, 0, 0},
                      OpenCase{"/dev/null", 0, 0, 0},
                      OpenCase{"usb:zz:qq", 0, 0, 0}));

TEST(ChannelOpenClock, VirtualDeviceRunsTheLibraryClockWhileOpen) {
    device::UsbChannel channel;
    // Clocks are compared by address, so this one has to be noted before the open replaces it.
    platform::Clock* before = &platform::CurrentClock();
    ASSERT_EQ(channel.OpenDevice("sim"), 1);
    EXPECT_NE(&platform::CurrentClock(), before);
    channel.CloseDevice();
    EXPECT_EQ(&platform::CurrentClock(), &platform::RealClock());
}

TEST(ChannelOpenNull, NullPathIsRefused) {
    device::UsbChannel channel;
    EXPECT_EQ(channel.OpenDevice(nullptr), 0);
}

// A transport that fails a check is closed inside the open and its clock is
// never installed; one that passes is kept and runs the library's time.
struct AdoptCase {
    const char* name;
    bool descriptorOk;
    uint16_t vendorId, productId;
    int failSpeedRead;
    uint8_t speedByte;
    int opened;
    uint32_t usbSpeed;
};

// Each refused row differs from the "Controller" row in a single input, so a failure points at one
// check.
class ChannelAdopt : public ::testing::TestWithParam<AdoptCase> {};

TEST_P(ChannelAdopt, KeepsTheDeviceOnlyWhenEveryCheckPasses) {
    const AdoptCase& c = GetParam();
    // The clock and the flag are declared before the channel and so outlive it. The transport's
    // destructor writes through `closed`, and the channel may still hold the transport when the
    // test returns early.
    ManualClock deviceClock;
    bool closed = false;
    auto transport = std::make_unique<FakeTransport>(&deviceClock);
    transport->descriptorOk = c.descriptorOk;
    transport->descriptor.vendorId = c.vendorId;
    transport->descriptor.productId = c.productId;
    transport->descriptor.release = 0x0230;
    // One failure is enough to refuse the device in the "SpeedUnread" row. The fake would answer a
    // second try, so the speed read is not repeated the way register transfers are.
    transport->failControlReads = c.failSpeedRead;
    transport->speedByte = c.speedByte;
    transport->ownClock = &deviceClock;
    transport->closed = &closed;

    device::UsbChannel channel;
    EXPECT_EQ(channel.AdoptDevice(std::move(transport)), c.opened);
    EXPECT_EQ(channel.IsOpen(), c.opened == 1);
    // Has to be looked at before CloseDevice below, which would set the flag for accepted devices
    // too. After the move the flag is the test's only view of whether the transport still exists.
    EXPECT_EQ(closed, c.opened == 0) << "a refused device is closed at once";
    if (c.opened) {
        EXPECT_EQ(&platform::CurrentClock(), &deviceClock);
        EXPECT_EQ(channel.usbSpeed, c.usbSpeed);
        EXPECT_EQ(channel.deviceRelease, 0x0230u);
    } else {
        EXPECT_EQ(&platform::CurrentClock(), &platform::RealClock());
    }
    channel.CloseDevice();
    EXPECT_TRUE(closed);
    EXPECT_EQ(&platform::CurrentClock(), &platform::RealClock());
}

// The last argument turns `name` into the test's suffix, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Checks, ChannelAdopt,
    ::testing::Values(AdoptCase{"Controller", true, 0x05E3, 0x018A, 0, 0x00, 1, 2},
                      AdoptCase{"ProductFullSpeed", true, 0x5152, 0x4800, 0, 0x08, 1, 1},
                      AdoptCase{"NoDescriptor", false, 0x05E3, 0x018A, 0, 0x00, 0, 0},
                      AdoptCase{"ForeignVendor", true, 0x1234, 0x018A, 0, 0x00, 0, 0},
                      AdoptCase{"ForeignProduct", true, 0x05E3, 0x018B, 0, 0x00, 0, 0},
                      AdoptCase{"SpeedUnread", true, 0x05E3, 0x018A, 1, 0x00, 0, 0}),
    [](const ::testing::TestParamInfo<AdoptCase>& testCase) { return std::string(testCase.param.name); });

TEST(ChannelAdoptNull, NoTransportIsRefused) {
    device::UsbChannel channel;
    EXPECT_EQ(channel.AdoptDevice(nullptr), 0);
    EXPECT_FALSE(channel.IsOpen());
}

TEST(ChannelAdoptReplace, ARefusedDeviceStillClosesThePreviousOne) {
    ManualClock deviceClock;
    bool firstClosed = false, secondClosed = false;
    auto first = std::make_unique<FakeTransport>(&deviceClock);
    first->ownClock = &deviceClock;
    first->closed = &firstClosed;
    // Gets no clock of its own, so the clock checked at the end can only have been left by the
    // first device.
    auto second = std::make_unique<FakeTransport>(&deviceClock);
    second->descriptor.vendorId = 0x1234;
    second->closed = &secondClosed;

    device::UsbChannel channel;
    ASSERT_EQ(channel.AdoptDevice(std::move(first)), 1);
    EXPECT_EQ(channel.AdoptDevice(std::move(second)), 0);
    // The previous device is given up even though its replacement is refused; the channel does not
    // fall back to it.
    EXPECT_TRUE(firstClosed);
    EXPECT_TRUE(secondClosed);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(&platform::CurrentClock(), &platform::RealClock());
}

}  // namespace
}  // namespace xtr::test
