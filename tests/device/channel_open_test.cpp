// Opening devices by path: identity acceptance, link speed, bad paths.
#include <gtest/gtest.h>

#include <string>

#include "device/usb_channel.h"
#include "platform/clock.h"

namespace xtr::test {
namespace {

struct OpenCase {
    const char* path;
    int opened;
    uint32_t usbSpeed;
    uint32_t release;
};

class ChannelOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ChannelOpen, AcceptsOnlySupportedScanners) {
    const OpenCase& c = GetParam();
    device::UsbChannel channel;
    EXPECT_EQ(channel.OpenDevice(c.path), c.opened) << c.path;
    if (c.opened) {
        EXPECT_EQ(channel.usbSpeed, c.usbSpeed);
        EXPECT_EQ(channel.deviceRelease, c.release);
    }
    EXPECT_EQ(channel.CloseDevice(), 1);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(channel.CloseDevice(), 1);  // closing a closed channel is fine
}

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

}  // namespace
}  // namespace xtr::test
