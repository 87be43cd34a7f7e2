// The libusb transport and the scheme table, run against virtual scanners on
// the libusb shim's bus: the request mapping reaches a real model of the
// device, which answers only correctly mapped requests.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "libusb_shim.h"
#include "platform/transport.h"

namespace xtr::platform {
namespace {

namespace shim = test::usbshim;

// Resetting the bus on both sides gives each test an empty one, whatever the test before it
// plugged in.
class UsbTransportTest : public ::testing::Test {
protected:
    void SetUp() override { shim::Reset(); }
    void TearDown() override {
        // Whatever a test opened is closed by now: nothing may stay held.
        EXPECT_EQ(shim::OpenContexts(), 0);
        // The counts are read before the final Reset and after the test body has destroyed its
        // local transports. They cover failed opens too: a device that was opened but could not be
        // claimed must have its handle closed again.
        EXPECT_EQ(shim::OpenHandles(), 0);
        EXPECT_EQ(shim::ClaimedInterfaces(), 0);
        EXPECT_EQ(shim::LiveConfigDescriptors(), 0);
        EXPECT_EQ(shim::LiveDeviceLists(), 0);
        shim::Reset();
    }
};

// ---- Scheme table and device selection ----

struct SchemeCase {
    const char* path;
    uint16_t vendorId;  // of the device opened; 0: nothing opens
    uint16_t release;
};

// Names the case in googletest's output. The null path needs its own text, because streaming a
// null character pointer is undefined.
void PrintTo(const SchemeCase& c, std::ostream* os) {
    *os << '"' << (c.path ? c.path : "(null)") << '"';
}

// The base fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SchemeTableTest : public UsbTransportTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(SchemeTableTest, OpensTheDeviceThePathNames) {
    // A foreign device first on the bus, then the scanner.
    shim::AddDevice(1, 2, 0x1234, 0x5678).release = 0x0042;
    // Three releases tell the sources apart: 0x0042 is the foreign device, 0x0150 this scanner,
    // and 0x0100 the "sim" default. Plain "usb" must pass over the foreign device although it
    // comes first.
    shim::AddScanner(3, 7, "release=0150");
    const SchemeCase& c = GetParam();
    {
        std::unique_ptr<Transport> transport = OpenTransport(c.path);
        if (c.vendorId == 0) {
            EXPECT_EQ(transport, nullptr);
        } else {
            ASSERT_NE(transport, nullptr);
            DeviceDescriptor descriptor;
            ASSERT_TRUE(transport->GetDescriptor(descriptor));
            EXPECT_EQ(descriptor.vendorId, c.vendorId);
            EXPECT_EQ(descriptor.release, c.release);
        }
    }
}

// Two fields of four hex digits are an identity, shorter decimal ones a bus and address, so
// "usb:3:7" and "usb:003:007" name the same scanner. An explicit identity also reaches a device
// plain "usb" skips, such as 1234:5678. "usb:1:2:3" and "usb:05e3:018a0" begin like selectors that
// work, but the extra text makes them open nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, SchemeTableTest,
    ::testing::Values(
        SchemeCase{nullptr, 0, 0}, SchemeCase{"", 0, 0},
        // The virtual scanner, with and without options.
        SchemeCase{"sim", 0x05E3, 0x0100}, SchemeCase{"sim:", 0x05E3, 0x0100},
        SchemeCase{"sim:release=0200", 0x05E3, 0x0200}, SchemeCase{"sim:bogus=1", 0, 0},
        // libusb: the first accepted identity, an identity, a location.
        SchemeCase{"usb", 0x05E3, 0x0150}, SchemeCase{"usb:05e3:018a", 0x05E3, 0x0150},
        SchemeCase{"usb:05E3:018A", 0x05E3, 0x0150}, SchemeCase{"usb:1234:5678", 0x1234, 0x0042},
        SchemeCase{"usb:3:7", 0x05E3, 0x0150}, SchemeCase{"usb:003:007", 0x05E3, 0x0150},
        SchemeCase{"usb:1:2", 0x1234, 0x0042},
        // Nothing there, or not a well-formed selector.
        SchemeCase{"usb:9:9", 0, 0}, SchemeCase{"usb:05e3:0000", 0, 0}, SchemeCase{"usb:", 0, 0},
        SchemeCase{"usb:3", 0, 0}, SchemeCase{"usb:zz:018a", 0, 0}, SchemeCase{"usb:1:2:3", 0, 0},
        SchemeCase{"usb:05e3:018a0", 0, 0}, SchemeCase{"usb:256:7", 0, 0},
        SchemeCase{"usb:-3:7", 0, 0},
        // Other paths are the platform's own; Linux has none.
        SchemeCase{"usbx", 0, 0}, SchemeCase{"simulator", 0, 0},
        SchemeCase{"/dev/bus/usb/003/007", 0, 0}));

TEST_F(UsbTransportTest, PlainUsbAlsoAcceptsTheProductsOwnIdentity) {
    shim::AddDevice(1, 2, 0x1234, 0x5678);
    shim::AddScanner(1, 4, "id=5152:4800,release=0123");
    auto transport = OpenTransport("usb");
    ASSERT_NE(transport, nullptr);
    DeviceDescriptor descriptor;
    ASSERT_TRUE(transport->GetDescriptor(descriptor));
    EXPECT_EQ(descriptor.vendorId, 0x5152);
    EXPECT_EQ(descriptor.productId, 0x4800);
    EXPECT_EQ(descriptor.release, 0x0123);
    EXPECT_EQ(descriptor.languageId, 0);
}

// The search must go on after either kind of failure: the first scanner fails at opening, the
// second at claiming, and the third answers with release 0x0303.
TEST_F(UsbTransportTest, PlainUsbSkipsAnAcceptedDeviceThatCannotBeOpened) {
    shim::AddScanner(1, 2, "release=0301").openFails = true;
    shim::AddScanner(1, 3, "release=0302").claimFails = true;
    shim::AddScanner(1, 4, "release=0303");
    auto transport = OpenTransport("usb");
    ASSERT_NE(transport, nullptr);
    DeviceDescriptor descriptor;
    ASSERT_TRUE(transport->GetDescriptor(descriptor));
    EXPECT_EQ(descriptor.release, 0x0303);
}

TEST_F(UsbTransportTest, RefusesADeviceItCannotClaimOrWithoutBulkPipes) {
    shim::AddScanner(1, 2, "").claimFails = true;
    // Each pair is an endpoint address and its USB transfer type: 2 is bulk, 3 is interrupt. Bit 7
    // of the address gives the direction, so 0x81 is an in pipe and 0x02 an out pipe.
    shim::AddScanner(1, 3, "").interfaces = {{0, {{0x81, 3}, {0x02, 3}}}};  // interrupt only
    shim::AddScanner(1, 4, "").interfaces = {{0, {{0x81, 2}}}};             // no bulk-out
    // Naming the location does not relax the requirements, and plain "usb" finds no candidate left
    // once all three have been refused.
    for (const char* path : {"usb:1:2", "usb:1:3", "usb:1:4", "usb"}) {
        EXPECT_EQ(OpenTransport(path), nullptr) << path;
    }
}

TEST_F(UsbTransportTest, ConfiguresAnUnconfiguredDevice) {
    shim::AddScanner(1, 2, "").configured = false;
    auto transport = OpenTransport("usb");
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(shim::ConfigurationSet(), 1);
    uint8_t speed = 0xFF;
    EXPECT_TRUE(transport->ControlRead(0x8E, 0, &speed, 1));
}

TEST_F(UsbTransportTest, FindsTheBulkPipesOnALaterInterface) {
    // Interface 0 offers only an interrupt pipe, so the search has to reach interface 1. Its
    // unusual endpoint numbers, 0x84 and 0x05, show that the addresses are taken from the
    // descriptors and not assumed.
    shim::AddScanner(1, 2, "").interfaces = {{0, {{0x83, 3}}}, {1, {{0x84, 2}, {0x05, 2}}}};
    auto transport = OpenTransport("usb");
    ASSERT_NE(transport, nullptr);
    const uint8_t select[] = {0x28};
    const uint8_t header[] = {1, 0, 0x82, 0, 4, 0, 0, 0};
    const uint8_t data[] = {1, 2, 3, 4};
    uint32_t written = 0;
    ASSERT_TRUE(transport->ControlWrite(0x83, 0, select, 1));
    ASSERT_TRUE(transport->ControlWrite(0x82, 0, header, 8));
    ASSERT_TRUE(transport->BulkWrite(data, 4, &written));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(shim::Log().back().endpoint, 0x05);
}

// ---- Request mapping against the virtual scanner ----

class UsbScannerTest : public UsbTransportTest {
protected:
    // Plugs a scanner in at bus 2, address 5 and opens it by location. The log is cleared last, so
    // it holds only the transfers the test itself makes.
    void Open(const char* options) {
        shim::AddScanner(2, 5, options);
        transport = OpenTransport("usb:2:5");
        ASSERT_NE(transport, nullptr);
        shim::ClearLog();
    }

    // The transport is a fixture member and would outlive the base TearDown, whose counts would
    // then still see its handle and claimed interface. It has to go first.
    void TearDown() override {
        transport.reset();
        UsbTransportTest::TearDown();
    }

    // Checks the newest log entry against the mapping: request type 0x40 for writes and 0xC0 for
    // reads, request 0x0C for a single byte and 0x04 for more. The transport call's first two
    // arguments arrive as value and index.
    void ExpectLastControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint16_t length) {
        ASSERT_FALSE(shim::Log().empty());
        const shim::Transfer& t = shim::Log().back();
        EXPECT_EQ(t.kind, shim::Transfer::kControl);
        EXPECT_EQ(t.requestType, requestType);
        EXPECT_EQ(t.request, request);
        EXPECT_EQ(t.value, value);
        EXPECT_EQ(t.index, index);
        EXPECT_EQ(t.length, length);
    }

    std::unique_ptr<Transport> transport;
};

TEST_F(UsbScannerTest, RegisterWritesAndReadsRoundTrip) {
    Open("");
    struct Case {
        uint8_t reg;
        uint8_t value;
    };
    // The last two rows write registers 0x29 and 0x2A again with new values, so a read that
    // returned the earlier value would fail.
    const Case cases[] = {{0x29, 0x01}, {0x2A, 0x23}, {0x2B, 0x45}, {0x29, 0xFF}, {0x2A, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "register " << int(c.reg) << " value " << int(c.value));
        const uint8_t write[] = {c.reg, c.value};
        ASSERT_TRUE(transport->ControlWrite(0x83, 0, write, 2));
        ExpectLastControl(0x40, 0x04, 0x83, 0, 2);
        // A one-byte write only selects the register; the read that follows fetches its value.
        // Between the two, no other register may be selected.
        ASSERT_TRUE(transport->ControlWrite(0x83, 0, &c.reg, 1));
        ExpectLastControl(0x40, 0x0C, 0x83, 0, 1);
        // Starts as the complement of the expected value, 0xDC for 0x23, so a read that succeeds
        // without storing anything is noticed.
        uint8_t read = static_cast<uint8_t>(~c.value);
        ASSERT_TRUE(transport->ControlRead(0x84, 0, &read, 1));
        ExpectLastControl(0xC0, 0x0C, 0x84, 0, 1);
        EXPECT_EQ(read, c.value);
    }
}

TEST_F(UsbScannerTest, InterfaceRegisterCarriesItsIndex) {
    Open("");
    const uint8_t value = 0x11;
    ASSERT_TRUE(transport->ControlWrite(0x8C, 0x20, &value, 1));
    ExpectLastControl(0x40, 0x0C, 0x8C, 0x20, 1);
}

struct SpeedCase {
    const char* options;
    uint8_t speedByte;
};

void PrintTo(const SpeedCase& c, std::ostream* os) {
    *os << '"' << c.options << '"';
}

class UsbSpeedTest : public UsbScannerTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(UsbSpeedTest, ReadsTheSpeedByte) {
    Open(GetParam().options);
    // 0x55 matches neither expected speed byte, so an untouched buffer cannot pass, not even for
    // the case that expects 0x00.
    uint8_t speed = 0x55;
    ASSERT_TRUE(transport->ControlRead(0x8E, 0, &speed, 1));
    ExpectLastControl(0xC0, 0x0C, 0x8E, 0, 1);
    EXPECT_EQ(speed, GetParam().speedByte);
}

INSTANTIATE_TEST_SUITE_P(Speeds, UsbSpeedTest,
                         ::testing::Values(SpeedCase{"usb=1", 0x08}, SpeedCase{"usb=2", 0x00}));

TEST_F(UsbScannerTest, BulkWriteReachesTheSelectedMemoryPort) {
    Open("");
    std::vector<uint8_t> table(0x1000);
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint8_t>(i * 7);
    }
    const uint8_t select = 0x28;
    // The last four bytes are the length, low byte first: 0x00, 0x10, 0, 0 is 0x1000, the size of
    // the table. The first byte is 1 for a write and 0 for a read. Register selection, header and
    // data must follow in this order.
    const uint8_t header[] = {1, 0, 0x82, 0, 0x00, 0x10, 0, 0};
    ASSERT_TRUE(transport->ControlWrite(0x83, 0, &select, 1));
    ASSERT_TRUE(transport->ControlWrite(0x82, 0, header, 8));
    ExpectLastControl(0x40, 0x04, 0x82, 0, 8);
    uint32_t written = 0;
    ASSERT_TRUE(transport->BulkWrite(table.data(), 0x1000, &written));
    EXPECT_EQ(written, 0x1000u);
    const shim::Transfer& t = shim::Log().back();
    EXPECT_EQ(t.kind, shim::Transfer::kBulk);
    EXPECT_EQ(t.endpoint, 0x02);
    EXPECT_EQ(t.transferred, 0x1000);

    // Without its header the scanner refuses the data; the transport says so.
    EXPECT_FALSE(transport->BulkWrite(table.data(), 16, &written));
    // `written` still held 0x1000 from the transfer before, so the zero shows that a failed call
    // stores its count too.
    EXPECT_EQ(written, 0u);
}

TEST_F(UsbScannerTest, BulkReadTakesFromTheBulkInPipe) {
    Open("");
    const uint8_t select = 0x45;
    const uint8_t header[] = {0, 0, 0x82, 0, 64, 0, 0, 0};
    ASSERT_TRUE(transport->ControlWrite(0x83, 0, &select, 1));
    ASSERT_TRUE(transport->ControlWrite(0x82, 0, header, 8));
    uint8_t buffer[64];
    uint32_t read = 0xFFFF;
    ASSERT_TRUE(transport->BulkRead(buffer, sizeof buffer, &read));
    const shim::Transfer& t = shim::Log().back();
    EXPECT_EQ(t.endpoint, 0x81);
    // The count is compared with what the bus logged rather than with 64, since success alone does
    // not promise a full buffer.
    EXPECT_EQ(read, static_cast<uint32_t>(t.transferred)) << "the count the bus moved";
}

TEST_F(UsbScannerTest, BulkReadHandsOverTheBytesAndShortCounts) {
    std::vector<uint8_t> script(100);
    for (size_t i = 0; i < script.size(); ++i) {
        // The values wrap past 0xFF, so byte 96 is 0x00, but no value occurs twice in 100 bytes; a
        // shifted or repeated piece would show.
        script[i] = static_cast<uint8_t>(0xA0 + i);
    }
    shim::AddScanner(2, 5, "").bulkInScript = script;
    transport = OpenTransport("usb:2:5");
    ASSERT_NE(transport, nullptr);

    uint8_t buffer[64] = {};
    uint32_t read = 0;
    ASSERT_TRUE(transport->BulkRead(buffer, 64, &read));
    ASSERT_EQ(read, 64u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 64),
              std::vector<uint8_t>(script.begin(), script.begin() + 64));
    // Asks for 64 again with only 100 - 64 = 36 bytes left. The short transfer counts as success,
    // and only the first 36 bytes of the buffer are compared, as the rest is not covered by the
    // count.
    ASSERT_TRUE(transport->BulkRead(buffer, 64, &read));
    ASSERT_EQ(read, 36u) << "a short transfer reports what it moved";
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 36),
              std::vector<uint8_t>(script.begin() + 64, script.end()));
}

TEST_F(UsbScannerTest, FailuresOnTheBusAreFailuresOfTheCall) {
    Open("");
    uint8_t two[2] = {};
    // The device answers no two-byte reads: a stall.
    EXPECT_FALSE(transport->ControlRead(0x84, 0, two, 2));
    // Unlike the calls below, this one does reach the bus: the stalled request is logged with its
    // length of 2.
    ExpectLastControl(0xC0, 0x04, 0x84, 0, 2);
    // Lengths libusb cannot carry, and missing buffers, never reach the bus.
    shim::ClearLog();
    // 0x10000 is one more than the 16-bit length of a control transfer can hold; cut to 16 bits it
    // would become 0.
    std::vector<uint8_t> huge(0x10000);
    EXPECT_FALSE(transport->ControlWrite(0x83, 0, huge.data(), 0x10000));
    EXPECT_FALSE(transport->ControlRead(0x84, 0, nullptr, 1));
    uint32_t moved = 0;
    EXPECT_FALSE(transport->BulkRead(nullptr, 16, &moved));
    EXPECT_FALSE(transport->BulkWrite(two, 2, nullptr));
    EXPECT_TRUE(shim::Log().empty());
}

TEST_F(UsbScannerTest, TimedOutBulkTransfersFail) {
    shim::AddScanner(2, 5, "").bulkTimesOut = true;
    transport = OpenTransport("usb:2:5");
    ASSERT_NE(transport, nullptr);
    uint8_t buffer[16] = {};
    // Preset to 99 so that the zero expected afterwards must have been stored by the failing call.
    uint32_t moved = 99;
    EXPECT_FALSE(transport->BulkRead(buffer, 16, &moved));
    EXPECT_EQ(moved, 0u);
    moved = 99;
    EXPECT_FALSE(transport->BulkWrite(buffer, 16, &moved));
    EXPECT_EQ(moved, 0u);
}

TEST_F(UsbScannerTest, AnUnpluggedDeviceFailsEveryTransfer) {
    // Transfer 1 is the shim's descriptor query when the device is plugged in.
    Open("fail=unplug@2");
    uint8_t value = 0;
    const uint8_t reg = 0x29;
    // This write is transfer 2, where the unplugging happens. The read and the bulk read after it
    // must fail as well, and TearDown still expects everything to be closed.
    EXPECT_FALSE(transport->ControlWrite(0x83, 0, &reg, 1));
    EXPECT_FALSE(transport->ControlRead(0x84, 0, &value, 1));
    uint32_t moved = 0;
    EXPECT_FALSE(transport->BulkRead(&value, 1, &moved));
}

}  // namespace
}  // namespace xtr::platform
