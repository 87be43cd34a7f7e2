// Register protocol, read-back rule, bulk chunking and memory windows, seen
// as the transfers they put on the wire.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/usb_channel.h"
#include "fake_device.h"

namespace xtr::test {
namespace {

// Drives a UsbChannel over a FakeTransport and compares the logged transfers, the results and the
// register shadow with what is expected. The fixture puts the transport straight into the
// channel's handle, so the log holds no traffic from an open. Failures, delays and short bulk
// transfers are scripted on the fake before a call, and tests that reuse the log clear it first.
// Time is a manual clock, so retries and slow writes cost no real waiting.
class RegisterFileTest : public FakeChannelTest {};

using Lines = std::vector<std::string>;

TEST_F(RegisterFileTest, ReadAndWriteUseSelectThenTransfer) {
    fake->regs[0x41] = 0x09;
    uint8_t v = 0;
    ASSERT_EQ(channel.ReadRegister(0x41, v), 1);
    EXPECT_EQ(v, 0x09);
    ASSERT_EQ(channel.WriteRegister(0x06, 0xD0), 1);
    // Request 0x83 with one byte selects a register, which 0x84 then reads; with two bytes it
    // carries register and value, so a write needs a single transfer.
    EXPECT_EQ(fake->log, (Lines{"cw 83 41", "cr 84", "cw 83 06d0"}));
    EXPECT_EQ(channel.registerShadow[0x06], 0xD0);
    // ReadRegister into a plain byte does not refresh the shadow.
    EXPECT_EQ(channel.registerShadow[0x41], 0x00);
}

TEST_F(RegisterFileTest, MultiByteRegistersAreBigEndian) {
    ASSERT_EQ(channel.WriteRegister16(0x5B, 0x4800), 1);
    ASSERT_EQ(channel.WriteRegister24(0x29, 0x012345), 1);
    // The byte order is pinned by the log, high byte at the lowest register: 0x4800 puts 48 in
    // 0x5B and 00 in 0x5C. The reads below only return what these writes stored in the fake, so by
    // themselves they would also pass if both directions were swapped.
    EXPECT_EQ(fake->log, (Lines{"cw 83 5b48", "cw 83 5c00", "cw 83 2901", "cw 83 2a23",
                                "cw 83 2b45"}));
    uint16_t v16 = 0;
    uint32_t v24 = 0;
    ASSERT_EQ(channel.ReadRegister16(0x5B, v16), 1);
    ASSERT_EQ(channel.ReadRegister24(0x29, v24), 1);
    EXPECT_EQ(v16, 0x4800);
    EXPECT_EQ(v24, 0x012345u);
}

TEST_F(RegisterFileTest, FailedTriesAreRetriedFiveTimesWithSleeps) {
    struct Case {
        int failures;
        int result;
        uint32_t slept;
    };
    // Each failed try costs 10 ms, the last one included. With 4 failures the fifth try succeeds
    // after 40 ms; with 5 the call gives up after 50 ms. Both cases log five lines.
    for (const Case c : {Case{4, 1, 40}, Case{5, 0, 50}}) {
        fake->log.clear();
        clock.slept = 0;
        // Set again for each case, since the successful first case leaves 0x9C here and would hide
        // whether the failed one changed it.
        channel.registerShadow[0x10] = 0x11;
        fake->failControlWrites = c.failures;
        EXPECT_EQ(channel.WriteRegister(0x10, 0x9C), c.result) << c.failures;
        EXPECT_EQ(clock.slept, c.slept) << c.failures;
        EXPECT_EQ(fake->log.size(), static_cast<size_t>(std::min(c.failures + 1, 5)));
        // A write that never went through leaves the shadow alone.
        EXPECT_EQ(channel.registerShadow[0x10], c.result ? 0x9C : 0x11);
    }
}

TEST_F(RegisterFileTest, SlowWritesAreReadBackOnlyInsideTheReadBackRanges) {
    struct Case {
        uint8_t reg;
        uint32_t delayMs;
        bool corrupt;
        int result;
        bool readBack;
    };
    const Case cases[] = {
        {0x06, 150, false, 1, true},   // slow, verified
        {0x06, 150, true, 0, true},    // slow, device holds another value
        {0x06, 100, true, 1, false},   // exactly 100 ms is not slow
        {0x41, 150, true, 1, false},   // status register: never read back
        {0xA6, 150, true, 1, false},   // outside every range
        {0x9D, 150, true, 0, true},    // first register of the last range
    };
    for (const Case& c : cases) {
        fake->log.clear();
        fake->slowRegister = c.reg;
        fake->writeDelayMs = c.delayMs;
        // A corrupted write leaves 0x5A ^ 0xFF = 0xA5 in the fake. Rows that set this and still
        // expect 1 therefore show that no comparison was made.
        fake->corruptSlowWrite = c.corrupt;
        channel.registerShadow[c.reg] = 0x00;
        EXPECT_EQ(channel.WriteRegister(c.reg, 0x5A), c.result) << std::hex << int(c.reg);
        // The write logs one line, so a longer log is taken as the read-back.
        const bool sawRead = fake->log.size() > 1;
        EXPECT_EQ(sawRead, c.readBack) << std::hex << int(c.reg);
        EXPECT_EQ(channel.registerShadow[c.reg], c.result ? 0x5A : 0x00);
    }
}

TEST_F(RegisterFileTest, SetRegisterBitsWorksFromTheShadow) {
    fake->regs[0x02] = 0xFF;  // the device's value is never consulted
    // Bits 4 to 3 set to 3 on a zero shadow give 0x18. Starting from the device's 0xFF would have
    // sent ff instead.
    ASSERT_EQ(channel.SetRegisterBits(0x02, 4, 3, 3), 1);
    EXPECT_EQ(fake->log, (Lines{"cw 83 0218"}));
    // Uses up all five tries. Bit 2 is still added to the shadow, 0x18 | 0x04 = 0x1C, whereas a
    // failed WriteRegister leaves the shadow unchanged.
    fake->failControlWrites = 5;
    EXPECT_EQ(channel.SetRegisterBits(0x02, 2, 2, 1), 0);
    EXPECT_EQ(channel.registerShadow[0x02], 0x1C);  // kept even though the write failed
}

TEST_F(RegisterFileTest, BulkWriteSplitsIntoAnnouncedChunks) {
    std::vector<uint8_t> data(0x18000);
    device::BulkHeader header = device::BulkHeader::Make(1, 0x18000);
    // 0x18000 is 98304 bytes, sent as 61440 (0xF000) and 36864. The last four header bytes are a
    // little-endian size: 00800100 is 0x18000 and 00f00000 is 0xF000.
    ASSERT_EQ(channel.BulkWrite(data.data(), 0x18000, header), 1);
    // The first header carries the total, the next the size of the chunk before it.
    EXPECT_EQ(fake->log, (Lines{"cw 82 0100820000800100", "bw 61440", "cw 82 0100820000f00000",
                                "bw 36864"}));
}

TEST_F(RegisterFileTest, ZeroLengthTransfers) {
    device::BulkHeader w = device::BulkHeader::Make(1, 0);
    // An empty write puts nothing on the wire, while the empty read below still sends its header.
    // Neither needs a buffer.
    EXPECT_EQ(channel.BulkWrite(nullptr, 0, w), 1);
    EXPECT_TRUE(fake->log.empty());
    device::BulkHeader r = device::BulkHeader::Make(0, 0);
    EXPECT_EQ(channel.BulkRead(nullptr, 0, r), 1);
    EXPECT_EQ(fake->log, (Lines{"cw 82 0000820000000000"}));
}

TEST_F(RegisterFileTest, EmptyTransfersEndABulkReadAfterFiveInARow) {
    struct Case {
        std::vector<int> script;
        int result;
    };
    // The second script has eight empty transfers in total but no more than four in a row, so the
    // read goes on and the final -1 delivers the remaining 90 bytes.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 10, 0, 0, 0, 0, -1}, 1},  // one non-empty read resets the budget
        {{0, 0, 0, 0, -1}, 1},
    };
    for (const Case& c : cases) {
        fake->bulkScript = c.script;
        std::vector<uint8_t> buffer(100);
        device::BulkHeader header = device::BulkHeader::Make(0, 100);
        EXPECT_EQ(channel.BulkRead(buffer.data(), 100, header), c.result);
        fake->bulkScript.clear();
    }
}

TEST_F(RegisterFileTest, EmptyTransfersEndABulkWriteToo) {
    fake->bulkScript = {0, 0, 0, 0, 0};
    std::vector<uint8_t> data(10);
    device::BulkHeader header = device::BulkHeader::Make(1, 10);
    EXPECT_EQ(channel.BulkWrite(data.data(), 10, header), 0);
}

TEST_F(RegisterFileTest, WriteMemoryResetsTheAddressOnlyAfterSuccess) {
    std::vector<uint8_t> table(512);
    ASSERT_EQ(channel.WriteMemory(0x4800, 512, table.data()), 1);
    // The address goes to 0x5B and 0x5C, register 0x28 is selected as the port, then header and
    // data follow. The last two writes put the address back to 0.
    EXPECT_EQ(fake->log, (Lines{"cw 83 5b48", "cw 83 5c00", "cw 83 28", "cw 82 0100820000020000",
                                "bw 512", "cw 83 5b00", "cw 83 5c00"}));
    EXPECT_EQ(channel.registerShadow[0x5B], 0);

    fake->log.clear();
    fake->bulkScript = {0, 0, 0, 0, 0};
    EXPECT_EQ(channel.WriteMemory(0x4800, 512, table.data()), 0);
    // After a failed transfer the address stays where it was set. Only 0x5B shows this, because
    // the low byte of 0x4800 is 0 with or without the reset.
    EXPECT_EQ(channel.registerShadow[0x5B], 0x48);
    EXPECT_EQ(channel.registerShadow[0x5C], 0x00);
}

TEST_F(RegisterFileTest, ShadingMemoryAndImagePort) {
    std::vector<uint8_t> table(24);
    ASSERT_EQ(channel.WriteShadingMemory(0, 24, table.data()), 1);
    ASSERT_EQ(channel.SelectImageData(), 1);
    std::vector<uint8_t> image(16);
    ASSERT_EQ(channel.ReadImageData(image.data(), 16), 1);
    // Shading memory takes a three-byte address in 0x29 to 0x2B and its own port, 0x3C. Unlike
    // WriteMemory, no address reset follows the data: the next line already selects the image port
    // 0x45. The first header byte is 01 for a write and 00 for a read.
    EXPECT_EQ(fake->log, (Lines{"cw 83 2900", "cw 83 2a00", "cw 83 2b00", "cw 83 3c",
                                "cw 82 0100820018000000", "bw 24", "cw 83 45",
                                "cw 82 0000820010000000", "br 16"}));
}

TEST_F(RegisterFileTest, ReadAllRegistersFillsTheShadowAndSkipsFailures) {
    for (int i = 0; i < 256; ++i) fake->regs[i] = static_cast<uint8_t>(255 - i);
    channel.registerShadow[0] = 0x77;
    // Five failures use up exactly the tries of register 0, so register 1 is the first to be read.
    // The call still returns 1, and the old shadow value marks the register that was skipped.
    fake->failControlReads = 5;  // register 0 cannot be read
    EXPECT_EQ(channel.ReadAllRegisters(), 1);
    EXPECT_EQ(channel.registerShadow[0], 0x77);
    for (int i = 1; i < 256; ++i) EXPECT_EQ(channel.registerShadow[i], 255 - i) << i;
}

TEST_F(RegisterFileTest, UsbInterfaceRegisterIsOneTry) {
    // A single failure is enough for a result of 0, where WriteRegister would try again; the two
    // log lines below belong to the two calls.
    fake->failControlWrites = 1;
    EXPECT_EQ(channel.WriteUsbRegister(0x0F, 0x11), 0);
    EXPECT_EQ(channel.WriteUsbRegister(0x0F, 0x04), 1);
    EXPECT_EQ(fake->log, (Lines{"cw 8c i0f 11", "cw 8c i0f 04"}));
}

// The values sit mostly at the edges of the ranges, such as 0x0C inside and 0x0D outside. The
// ports 0x28 and 0x3C fall in one-register or wider gaps, so a memory port is never read back.
TEST(ReadBackRanges, MatchTheRegisterMap) {
    const int inside[] = {0x01, 0x0C, 0x10, 0x27, 0x29, 0x39, 0x3D, 0x3F, 0x50,
                          0x6A, 0x70, 0x88, 0x90, 0x9B, 0x9D, 0xA5};
    const int outside[] = {0x00, 0x0D, 0x0F, 0x28, 0x3A, 0x3C, 0x40, 0x4F, 0x6B,
                           0x6F, 0x89, 0x8F, 0x9C, 0xA6, 0xFF};
    for (int r : inside) EXPECT_TRUE(device::UsbChannel::IsReadBackRegister(r)) << r;
    for (int r : outside) EXPECT_FALSE(device::UsbChannel::IsReadBackRegister(r)) << r;
}

}  // namespace
}  // namespace xtr::test
