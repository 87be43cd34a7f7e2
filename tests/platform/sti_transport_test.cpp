// The still-image transport (Windows), run against virtual scanners through
// the stand-in for the still-image driver's device: the register requests
// must arrive as the driver's I/O controls with a well-formed block, the
// bulk traffic as plain synchronous pipe calls, and every failure of the
// driver as a failure of the call. The same traffic as the libusb
// transport's tests, plus the channel's bulk loops over this transport.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "device/usb_channel.h"
#include "platform/transport.h"
#include "sti_stand_in.h"

namespace xtr::platform {
namespace {

namespace sti = test::sti;

constexpr char kPath[] = "\\\\.\\Usbscan0";

class StiTransportTest : public ::testing::Test {
protected:
    void SetUp() override { sti::Reset(); }
    void TearDown() override {
        // The transport has to go first: it still holds its handle, which would spoil the count
        // below, and the final Reset empties the table that this handle refers to.
        transport.reset();
        // Whatever a test opened is closed by now, exactly once.
        EXPECT_EQ(sti::OpenHandles(), 0);
        EXPECT_EQ(sti::BadCloses(), 0);
        sti::Reset();
    }

    // Adds the device without opening it, for tests that set faults which must already be in force
    // during the open, or that open it through a UsbChannel.
    sti::Device& Add(const char* options) { return sti::AddScanner(kPath, options); }

    void Open(const char* options) {
        device = &Add(options);
        transport = OpenTransport(kPath);
        ASSERT_NE(transport, nullptr);
        sti::ClearLog();
    }

    // The reference leads into the log's vector, which the next driver call may reallocate, so it
    // has to be used up before another request is made.
    const sti::Call& Last() {
        EXPECT_FALSE(sti::Log().empty());
        return sti::Log().back();
    }

    // The last call was a register I/O control with this block.
    void ExpectLastBlock(DWORD code, uint32_t request, uint32_t length, uint32_t index) {
        const sti::Call& call = Last();
        EXPECT_EQ(call.kind, sti::Call::kIoctl);
        EXPECT_EQ(call.code, code);
        // 16 bytes in a 32-bit process (the driver's target), 24 in a 64-bit one.
        EXPECT_EQ(call.inSize, sizeof(void*) == 4 ? 16u : 24u);
        // The block's offset word carries the request number. ControlWrite(0x8C, 0x20, &value, 1),
        // for example, must arrive as offset 0x8C, length 1, index 0x20.
        EXPECT_EQ(call.block.uOffset, request);
        EXPECT_EQ(call.block.uLength, length);
        EXPECT_EQ(call.block.uIndex, index);
        // The two directions use the control differently. A read leaves the block's pointer null
        // and receives its bytes in an output buffer of the stated length; a write has its bytes
        // behind the block's pointer and no output buffer.
        if (code == sti::kIoctlReadRegisters) {
            EXPECT_EQ(call.block.pbyData, nullptr) << "a read's data comes back as output";
            EXPECT_EQ(call.outSize, length);
        } else {
            EXPECT_EQ(call.outSize, 0u);
        }
    }

    sti::Device* device = nullptr;
    std::unique_ptr<Transport> transport;
};

// ---- Open and identity ----

TEST_F(StiTransportTest, OpensTheDevicePathForSharedSynchronousReadWrite) {
    Add("release=0150");
    // Opened directly and not through Open(), which would clear the log entry this test is about.
    transport = OpenTransport(kPath);
    ASSERT_NE(transport, nullptr);
    // This reference is read out completely before GetDescriptor below adds to the log and may
    // move the entries.
    const sti::Call& open = sti::Log().front();
    EXPECT_EQ(open.kind, sti::Call::kOpen);
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(open.flags, static_cast<DWORD>(FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_SYSTEM));
    // The pipe calls pass no OVERLAPPED, which Windows permits only on a handle opened without
    // this flag.
    EXPECT_EQ(open.flags & FILE_FLAG_OVERLAPPED, 0u);
    EXPECT_EQ(sti::OpenHandles(), 1);

    DeviceDescriptor descriptor;
    ASSERT_TRUE(transport->GetDescriptor(descriptor));
    EXPECT_EQ(Last().code, sti::kIoctlGetDeviceDescriptor);
    // Unlike the register controls, the descriptor request has no input block; the descriptor
    // comes back as output.
    EXPECT_EQ(Last().inSize, 0u);
    EXPECT_EQ(descriptor.vendorId, 0x05E3);
    EXPECT_EQ(descriptor.productId, 0x018A);
    // The digits of the release option are taken as hexadecimal: 0150 is expected back as 0x0150.
    EXPECT_EQ(descriptor.release, 0x0150);
    EXPECT_EQ(transport->DeviceClock(), nullptr) << "a real device keeps real time";

    transport.reset();
    EXPECT_EQ(sti::OpenHandles(), 0) << "the handle is closed with the transport";
}

struct OpenFailureCase {
    const char* name;
    // The path handed to OpenTransport; the device itself is always added at kPath.
    const char* path;
    DWORD openError;
    bool gone;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case's name
// instead of the raw bytes of the structure.
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class StiOpenFailure : public StiTransportTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(StiOpenFailure, NoTransportAndNoHandleLeft) {
    sti::Device& stand = Add("");
    // Both faults act on CreateFileA, so they are set before the open.
    stand.openError = GetParam().openError;
    stand.gone = GetParam().gone;
    EXPECT_EQ(OpenTransport(GetParam().path), nullptr);
    EXPECT_EQ(sti::OpenHandles(), 0);
}

// Each case has a single cause. NoSuchDevice leaves a working device in the table and differs in
// the path alone; Unplugged keeps the open error at 0, so the missing device by itself must make
// the open fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, StiOpenFailure,
    ::testing::Values(OpenFailureCase{"NoSuchDevice", "\\\\.\\Usbscan7", 0, false},
                      OpenFailureCase{"Unplugged", kPath, 0, true},
                      OpenFailureCase{"AccessDenied", kPath, ERROR_ACCESS_DENIED, false},
                      OpenFailureCase{"InUseElsewhere", kPath, ERROR_SHARING_VIOLATION, false}));

TEST_F(StiTransportTest, ADescriptorThatIsShortOrRefusedIdentifiesNothing) {
    Open("");
    DeviceDescriptor descriptor;
    // The driver call succeeds but returns 6 of the 8 bytes, so the transport has to check the
    // returned count as well as the call's result.
    device->descriptorBytes = 6;
    EXPECT_FALSE(transport->GetDescriptor(descriptor)) << "six bytes are no descriptor";
    EXPECT_TRUE(Last().ok) << "the driver itself succeeded";
    // Back to the full size, so that the second refusal can come from the missing device alone.
    device->descriptorBytes = 8;
    device->gone = true;
    EXPECT_FALSE(transport->GetDescriptor(descriptor));
    EXPECT_EQ(Last().error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

// ---- Register requests ----

TEST_F(StiTransportTest, RegisterWritesAndReadsRoundTrip) {
    Open("");
    struct Case {
        uint8_t reg;
        uint8_t value;
    };
    // Registers 0x29 and 0x2A come up twice with different values, so a value left over from the
    // earlier write would be noticed.
    const Case cases[] = {{0x29, 0x01}, {0x2A, 0x23}, {0x2B, 0x45}, {0x29, 0xFF}, {0x2A, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "register " << int(c.reg) << " value " << int(c.value));
        const uint8_t write[] = {c.reg, c.value};
        // Two bytes sent with request 0x83 are a register and its value. One byte, as sent further
        // down, just selects the register, and request 0x84 then reads the selected one.
        ASSERT_TRUE(transport->ControlWrite(0x83, 0, write, 2));
        ExpectLastBlock(sti::kIoctlWriteRegisters, 0x83, 2, 0);
        EXPECT_EQ(Last().data, std::vector<uint8_t>(write, write + 2));
        ASSERT_TRUE(transport->ControlWrite(0x83, 0, &c.reg, 1));
        ExpectLastBlock(sti::kIoctlWriteRegisters, 0x83, 1, 0);
        // Starts as the complement of the expected value, so a read that leaves the buffer
        // untouched cannot pass: for 0x01 it starts at 0xFE.
        uint8_t read = static_cast<uint8_t>(~c.value);
        ASSERT_TRUE(transport->ControlRead(0x84, 0, &read, 1));
        ExpectLastBlock(sti::kIoctlReadRegisters, 0x84, 1, 0);
        EXPECT_EQ(read, c.value);
    }
}

TEST_F(StiTransportTest, InterfaceRegisterCarriesItsIndex) {
    Open("");
    const uint8_t value = 0x11;
    // The other register tests use index 0, which a lost or misplaced index could match by chance.
    // A nonzero index shows that it sits where the driver reads it, at byte 12 of the 32-bit block
    // or 16 of the 64-bit one.
    ASSERT_TRUE(transport->ControlWrite(0x8C, 0x20, &value, 1));
    ExpectLastBlock(sti::kIoctlWriteRegisters, 0x8C, 1, 0x20);
    EXPECT_EQ(Last().data, std::vector<uint8_t>{0x11});
}

TEST_F(StiTransportTest, ReadsTheSpeedByte) {
    struct Case {
        const char* options;
        uint8_t speedByte;
    };
    for (const Case& c : {Case{"usb=1", 0x08}, Case{"usb=2", 0x00}}) {
        SCOPED_TRACE(c.options);
        // Each round adds its device at the same path, so the previous round's entry has to go
        // first.
        sti::Reset();
        Open(c.options);
        // Neither expected speed byte is 0x55, so an untouched buffer fails both cases.
        uint8_t speed = 0x55;
        ASSERT_TRUE(transport->ControlRead(0x8E, 0, &speed, 1));
        ExpectLastBlock(sti::kIoctlReadRegisters, 0x8E, 1, 0);
        EXPECT_EQ(speed, c.speedByte);
        // Closes the handle before the next round's Reset drops the device behind it.
        transport.reset();
    }
}

// ---- Bulk pipes ----

TEST_F(StiTransportTest, BulkWriteReachesTheSelectedMemoryPort) {
    Open("");
    std::vector<uint8_t> table(0x1000);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7);
    const uint8_t select = 0x28;
    // Byte 0 is 1 for a write and 0 for a read. The last four bytes are the length, low byte
    // first: 00 10 00 00 is 0x1000, the size of the table.
    const uint8_t header[] = {1, 0, 0x82, 0, 0x00, 0x10, 0, 0};
    // The order matters: select the port, announce the transfer with the header, then send the
    // data.
    ASSERT_TRUE(transport->ControlWrite(0x83, 0, &select, 1));
    ASSERT_TRUE(transport->ControlWrite(0x82, 0, header, 8));
    ExpectLastBlock(sti::kIoctlWriteRegisters, 0x82, 8, 0);
    EXPECT_EQ(Last().data, std::vector<uint8_t>(header, header + 8));
    uint32_t written = 0;
    ASSERT_TRUE(transport->BulkWrite(table.data(), 0x1000, &written));
    EXPECT_EQ(written, 0x1000u);
    EXPECT_EQ(Last().kind, sti::Call::kWrite);
    EXPECT_EQ(Last().requested, 0x1000u);
    EXPECT_FALSE(Last().overlapped);

    // Without its header the scanner refuses the data; the transport says so.
    EXPECT_FALSE(transport->BulkWrite(table.data(), 16, &written));
    // The count still held 0x1000 from the first write, so this shows that a failed call sets it
    // back to 0.
    EXPECT_EQ(written, 0u);
}

TEST_F(StiTransportTest, BulkReadReportsTheBytesThePipeMoved) {
    sti::Device& stand = Add("");
    stand.bulkLimit = 24;  // the driver hands over a short transfer
    transport = OpenTransport(kPath);
    ASSERT_NE(transport, nullptr);
    const uint8_t select = 0x45;
    // Announces 64 bytes while the pipe hands over at most 24 per call. The transport must report
    // such a short read as a success with the smaller count; going on for the rest is left to its
    // caller.
    const uint8_t header[] = {0, 0, 0x82, 0, 64, 0, 0, 0};
    ASSERT_TRUE(transport->ControlWrite(0x83, 0, &select, 1));
    ASSERT_TRUE(transport->ControlWrite(0x82, 0, header, 8));
    uint8_t buffer[64];
    // A value the pipe cannot have moved, so a count that was never written is noticed.
    uint32_t read = 0xFFFF;
    ASSERT_TRUE(transport->BulkRead(buffer, sizeof buffer, &read));
    EXPECT_EQ(Last().kind, sti::Call::kRead);
    EXPECT_EQ(Last().requested, 64u);
    EXPECT_EQ(read, Last().moved) << "the count the pipe moved";
    EXPECT_LE(read, 24u);
}

// ---- Failures of the driver ----

struct DriverFault {
    const char* name;
    const char* options;  // the scanner's own fault injection
    bool gone;            // the driver reports the device gone
    bool bulkTimesOut;    // the pipes time out
    // The expected outcome for the register requests, not a switch: the bulk calls are expected to
    // fail in every case.
    bool controlFails;    // the register requests fail too
};

void PrintTo(const DriverFault& c, std::ostream* os) { *os << c.name; }

class StiDriverFault : public StiTransportTest, public ::testing::WithParamInterface<DriverFault> {};

TEST_P(StiDriverFault, EveryFailedDriverCallIsAFailedTransfer) {
    const DriverFault& c = GetParam();
    // The transport's open itself moves nothing: transfer 1 is the first
    // request below.
    Open(c.options);
    // Set after the open, which has to succeed here; the fault then meets a handle that is already
    // in use.
    device->gone = c.gone;
    device->bulkTimesOut = c.bulkTimesOut;
    const uint8_t select = 0x45;
    const uint8_t header[] = {0, 0, 0x82, 0, 16, 0, 0, 0};
    EXPECT_EQ(transport->ControlWrite(0x83, 0, &select, 1), !c.controlFails);
    EXPECT_EQ(transport->ControlWrite(0x82, 0, header, 8), !c.controlFails);
    uint8_t value = 0;
    EXPECT_EQ(transport->ControlRead(0x8E, 0, &value, 1), !c.controlFails);
    uint8_t buffer[16] = {};
    // Set to 99 before each bulk call, so the test can tell a count cleared by the failed call
    // from one left alone.
    uint32_t moved = 99;
    EXPECT_FALSE(transport->BulkRead(buffer, 16, &moved));
    EXPECT_EQ(moved, 0u);
    moved = 99;
    EXPECT_FALSE(transport->BulkWrite(buffer, 16, &moved));
    EXPECT_EQ(moved, 0u);
}

// In PipeTimesOut the register requests still get through, so the header is accepted and the
// failure can come from the pipe alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StiDriverFault,
    ::testing::Values(DriverFault{"DeviceGone", "", true, false, true},
                      DriverFault{"ScannerUnplugged", "fail=unplug@1", false, false, true},
                      DriverFault{"PipeTimesOut", "", false, true, false}));

TEST_F(StiTransportTest, MissingBuffersNeverReachTheDriver) {
    Open("");
    uint8_t two[2] = {};
    EXPECT_FALSE(transport->ControlWrite(0x83, 0, nullptr, 2));
    EXPECT_FALSE(transport->ControlRead(0x84, 0, nullptr, 1));
    // For the pipes the missing pointer is the count, without which a short transfer could not be
    // reported.
    EXPECT_FALSE(transport->BulkRead(two, 2, nullptr));
    EXPECT_FALSE(transport->BulkWrite(two, 2, nullptr));
    // Open() cleared the log, so an empty one proves that the four calls above were turned away
    // before any system call.
    EXPECT_TRUE(sti::Log().empty());
    // A register request the device refuses (no two-byte reads) is a failure.
    EXPECT_FALSE(transport->ControlRead(0x84, 0, two, 2));
    ExpectLastBlock(sti::kIoctlReadRegisters, 0x84, 2, 0);
}

// ---- The channel over this transport ----

struct IdentityCase {
    const char* name;
    // With 0 for both, the scanner reports its own 0x05E3 and 0x018A.
    uint16_t vendorId, productId;  // 0: the scanner's own
    uint32_t descriptorBytes;
    const char* options;
    int opened;
    // Compared only when the open succeeds; the 0 in the refused cases is a filler.
    uint32_t usbSpeed;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class StiChannelOpen : public StiTransportTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(StiChannelOpen, AcceptsOnlySupportedScanners) {
    const IdentityCase& c = GetParam();
    sti::Device& added = Add(c.options);
    added.vendorId = c.vendorId;
    added.productId = c.productId;
    added.descriptorBytes = c.descriptorBytes;
    device::UsbChannel channel;
    EXPECT_EQ(channel.OpenDevice(kPath), c.opened);
    if (c.opened) {
        EXPECT_EQ(channel.usbSpeed, c.usbSpeed);
        EXPECT_EQ(channel.deviceRelease, 0x0230u);
    }
    // Closing must report 1 after a refused open too. Handles are counted after it, so the test
    // does not demand that the refused open has already let go of its own.
    EXPECT_EQ(channel.CloseDevice(), 1);
    EXPECT_EQ(sti::OpenHandles(), 0) << "a refused device is closed with the channel";
}

// ForeignProduct has the right vendor and misses the product by one, so a check of the vendor
// alone would not pass. ShortDescriptor keeps the supported ids, which leaves the 4-byte length as
// the one reason to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StiChannelOpen,
    ::testing::Values(
        IdentityCase{"Controller", 0, 0, 8, "release=0230", 1, 2},
        IdentityCase{"ControllerFullSpeed", 0, 0, 8, "release=0230,usb=1", 1, 1},
        IdentityCase{"Product", 0x5152, 0x4800, 8, "release=0230", 1, 2},
        IdentityCase{"Foreign", 0x1234, 0x5678, 8, "release=0230", 0, 0},
        IdentityCase{"ForeignProduct", 0x05E3, 0x018B, 8, "release=0230", 0, 0},
        IdentityCase{"ShortDescriptor", 0, 0, 4, "release=0230", 0, 0}));

TEST_F(StiTransportTest, ChannelRegistersRoundTripOverTheDriver) {
    Add("");
    // Never closed explicitly: the channel's destructor has to release the handle before TearDown
    // counts the open ones.
    device::UsbChannel channel;
    ASSERT_EQ(channel.OpenDevice(kPath), 1);
    ASSERT_EQ(channel.WriteRegister(0x2A, 0x5C), 1);
    uint8_t value = 0;
    ASSERT_EQ(channel.ReadRegister(0x2A, value), 1);
    EXPECT_EQ(value, 0x5C);
}

// The channel's bulk loop over a pipe that moves less than asked: chunks of
// at most 0xF000 bytes, each announced by a header, and every byte sent
// once in order.
TEST_F(StiTransportTest, ChannelBulkWriteChunksAndResumesShortTransfers) {
    sti::Device& added = Add("");
    device::UsbChannel channel;
    ASSERT_EQ(channel.OpenDevice(kPath), 1);
    // Below the chunk limit of 0xF000, so a full chunk cannot go out in one call and the channel
    // has to resume.
    added.bulkLimit = 0x9000;
    std::vector<uint8_t> data(0x18000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const uint8_t select = 0x3C;
    ASSERT_EQ(channel.ControlWrite(0x83, 0, 1, &select), 1);
    // Drops the calls of the open and the port selection, leaving those of the bulk write.
    sti::ClearLog();
    device::BulkHeader header = device::BulkHeader::Make(1, 0x18000);
    const int result = channel.BulkWrite(data.data(), 0x18000, header);

    std::vector<uint32_t> announced, requested, moved;
    for (const sti::Call& call : sti::Log()) {
        if (call.kind == sti::Call::kIoctl && call.block.uOffset == 0x82) {
            ASSERT_EQ(call.data.size(), 8u);
            EXPECT_EQ(call.data[0], 1);
            EXPECT_EQ(call.data[2], 0x82);
            // Puts the length together from its low byte up: 0x18000 travels as 00 80 01 00,
            // giving 0x8000 + 0x10000.
            announced.push_back(call.data[4] | call.data[5] << 8 | call.data[6] << 16 |
                                static_cast<uint32_t>(call.data[7]) << 24);
        } else if (call.kind == sti::Call::kWrite) {
            requested.push_back(call.requested);
            moved.push_back(call.moved);
        }
    }
    ASSERT_EQ(result, 1);
    // 0x18000 = 0x9000 + 0x9000 + 0x6000 moved; each call asks for at most
    // one chunk of what is left.
    EXPECT_EQ(requested, (std::vector<uint32_t>{0xF000, 0xF000, 0x6000}));
    EXPECT_EQ(moved, (std::vector<uint32_t>{0x9000, 0x9000, 0x6000}));
    // The headers do not match the requests one for one. The first announces the whole 0x18000
    // while 0xF000 is asked for, and the last announces 0xF000 while 0x6000 is left.
    EXPECT_EQ(announced, (std::vector<uint32_t>{0x18000, 0xF000, 0xF000}));
}

TEST_F(StiTransportTest, ChannelBulkWriteGivesUpAfterFiveEmptyTransfers) {
    struct Case {
        uint32_t emptyCalls;
        int result;
    };
    // The two sides of the limit: after four empty calls the fifth moves all 32 bytes and the
    // write succeeds, while a fifth empty call ends it with 0.
    for (const Case& c : {Case{4, 1}, Case{5, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.emptyCalls << " empty transfers first");
        sti::Reset();
        sti::Device& added = Add("");
        device::UsbChannel channel;
        ASSERT_EQ(channel.OpenDevice(kPath), 1);
        const uint8_t select = 0x3C;
        ASSERT_EQ(channel.ControlWrite(0x83, 0, 1, &select), 1);
        // Set after the open and the selection, so the whole number is left for the bulk write's
        // pipe calls.
        added.emptyCalls = c.emptyCalls;
        sti::ClearLog();
        std::vector<uint8_t> data(32, 0x5A);
        device::BulkHeader header = device::BulkHeader::Make(1, 32);
        EXPECT_EQ(channel.BulkWrite(data.data(), 32, header), c.result);
        int writes = 0;
        for (const sti::Call& call : sti::Log()) writes += call.kind == sti::Call::kWrite;
        EXPECT_EQ(writes, 5) << "four empty calls and the one that moved the data, or five "
                                 "empty calls and no more";
        channel.CloseDevice();
    }
}

}  // namespace
}  // namespace xtr::platform
