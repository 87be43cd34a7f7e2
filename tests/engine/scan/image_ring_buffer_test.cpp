#include "engine/scan/image_ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace xtr::engine {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(ImageRingBuffer, PutOfExactlyTheFreeSpaceFillsItAndTheNextPutIsRefused) {
    ImageRingBuffer ring(64);
    const auto data = Pattern(64, 0);
    EXPECT_TRUE(ring.Put(data.data(), 64));
    EXPECT_EQ(ring.FillCount(), 64);
    EXPECT_EQ(ring.FreeSpace(), 0);
    const uint8_t one = 0xAA;
    EXPECT_FALSE(ring.Put(&one, 1));
    EXPECT_EQ(ring.FillCount(), 64);
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(ring.Get(out.data(), 64));
    EXPECT_EQ(out, data);  // the refused byte did not overwrite anything
}

TEST(ImageRingBuffer, GetOfMoreThanStoredTakesNothing) {
    ImageRingBuffer ring(16);
    const auto data = Pattern(10, 1);
    ASSERT_TRUE(ring.Put(data.data(), 10));
    std::vector<uint8_t> out(11, 0xEE);
    EXPECT_FALSE(ring.Get(out.data(), 11));
    EXPECT_EQ(ring.FillCount(), 10);
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_TRUE(ring.Get(out.data(), 10));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST(ImageRingBuffer, TransfersThatCrossTheEndOfStorageKeepTheirOrder) {
    ImageRingBuffer ring(16);
    std::vector<uint8_t> out(16);
    // Move both positions to 11, then put and get 10 bytes across the end.
    const auto first = Pattern(11, 100);
    ASSERT_TRUE(ring.Put(first.data(), 11));
    ASSERT_TRUE(ring.Get(out.data(), 11));
    const auto wrapped = Pattern(10, 7);
    ASSERT_TRUE(ring.Put(wrapped.data(), 10));
    EXPECT_EQ(ring.FreeSpace(), 6);
    ASSERT_TRUE(ring.Get(out.data(), 10));
    EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), out.begin()));
    EXPECT_EQ(ring.FillCount(), 0);
}

TEST(ImageRingBuffer, RefusesNegativeCountsAndNullData) {
    ImageRingBuffer ring(16);
    EXPECT_FALSE(ring.Put(nullptr, 4));
    const uint8_t b[4] = {};
    EXPECT_FALSE(ring.Put(b, -1));
    EXPECT_EQ(ring.FillCount(), 0);
}

// A producer and a consumer thread, as the reader thread and ReadScan use
// it: each blocks on the ring until the other has acted, and every byte
// arrives once and in order (run under ThreadSanitizer too).
TEST(ImageRingBuffer, ProducerAndConsumerThreadsHandOverEveryByteInOrder) {
    constexpr int32_t kLine = 1000;
    constexpr int32_t kLines = 600;
    constexpr uint32_t kSliceMs = 50;
    ImageRingBuffer ring(7 * kLine + 123);  // not a whole number of lines
    std::thread producer([&] {
        std::vector<uint8_t> line(kLine);
        for (int32_t i = 0; i < kLines;) {
            for (int32_t k = 0; k < kLine; ++k) line[static_cast<size_t>(k)] = static_cast<uint8_t>(i * 7 + k);
            if (ring.WaitForSpace(kLine, kSliceMs) != RingWait::kReady) continue;
            ASSERT_TRUE(ring.Put(line.data(), kLine));
            ++i;
        }
        ring.Close();
    });
    std::vector<uint8_t> line(kLine);
    int32_t mismatches = 0;
    int32_t taken = 0;
    for (;;) {
        const RingWait wait = ring.WaitForData(kLine, kSliceMs);
        if (wait == RingWait::kClosed) break;
        if (wait != RingWait::kReady) continue;
        ASSERT_TRUE(ring.Get(line.data(), kLine));
        for (int32_t k = 0; k < kLine; ++k) {
            if (line[static_cast<size_t>(k)] != static_cast<uint8_t>(taken * 7 + k)) ++mismatches;
        }
        ++taken;
    }
    producer.join();
    EXPECT_EQ(taken, kLines);  // the close came after the last line, not before
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(ring.FillCount(), 0);
}

// Close ends a wait on either side at once; what was stored before it can
// still be taken. The waits use a slice of a minute: a wait that Close did
// not wake would come back timed out.
TEST(ImageRingBuffer, CloseWakesAWaitingSideAndLeavesStoredBytesToTake) {
    constexpr uint32_t kMinute = 60000;
    struct Case {
        const char* name;
        bool consumer;  // the waiting side
    };
    for (const Case c : {Case{"consumer waits for data", true}, Case{"producer waits for room", false}}) {
        SCOPED_TRACE(c.name);
        ImageRingBuffer ring(16);
        const auto data = Pattern(12, 1);
        ASSERT_TRUE(ring.Put(data.data(), 12));
        RingWait result = RingWait::kReady;
        std::thread waiter([&] {
            result = c.consumer ? ring.WaitForData(13, kMinute) : ring.WaitForSpace(5, kMinute);
        });
        ring.Close();
        waiter.join();
        EXPECT_EQ(result, RingWait::kClosed);
        EXPECT_TRUE(ring.Closed());
        // The stored bytes are still there to take; past them the ring is closed.
        EXPECT_EQ(ring.WaitForData(12, kMinute), RingWait::kReady);
        EXPECT_EQ(ring.WaitForSpace(4, kMinute), RingWait::kReady);
        std::vector<uint8_t> out(12);
        ASSERT_TRUE(ring.Get(out.data(), 12));
        EXPECT_EQ(out, data);
        EXPECT_EQ(ring.WaitForData(1, kMinute), RingWait::kClosed);
    }
}

TEST(ImageRingBuffer, AWaitThatNothingAnswersTimesOutAfterItsSlice) {
    ImageRingBuffer ring(16);
    EXPECT_EQ(ring.WaitForData(1, 1), RingWait::kTimedOut);
    EXPECT_EQ(ring.WaitForSpace(17, 1), RingWait::kTimedOut);  // more than the ring holds
    EXPECT_EQ(ring.WaitForSpace(16, 1), RingWait::kReady);
}

}  // namespace
}  // namespace xtr::engine
