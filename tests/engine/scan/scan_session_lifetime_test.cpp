// The end of a scan session while its reader is blocked on a full ring:
// however the session ends (destroyed, replaced by the next scan's,
// destroyed with its Scanner), the reader is stopped and joined before the
// ring it writes into is freed; a stop alone keeps the ring and its lines.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/scan/scan_session.h"
#include "engine/scanner.h"

namespace xtr::engine {
namespace {

constexpr int32_t kChunk = 64;
constexpr int32_t kCapacity = 4 * kChunk;

struct BlockedReader {
    ScanSession* session = nullptr;
    std::atomic<bool> ended{false};
    int32_t fillAtEnd = -1;  // read from the ring after the stop
};

// Fills the ring and waits for room until asked to stop, then reads the
// ring once more: a ring freed before the join is a use after free.
uint32_t FillUntilStopped(void* argument) {
    auto& r = *static_cast<BlockedReader*>(argument);
    r.session->ReaderRunning();
    ImageRingBuffer& ring = r.session->Ring();
    const std::vector<uint8_t> chunk(kChunk, 0xAB);
    while (!r.session->StopRequested()) {
        const RingWait room = ring.WaitForSpace(kChunk, 20);
        if (room == RingWait::kClosed) break;
        if (room == RingWait::kReady) (void)ring.Put(chunk.data(), kChunk);
    }
    r.fillAtEnd = ring.FillCount();
    r.ended.store(true);
    return 1;
}

// A session whose reader has filled the ring and now blocks on it.
std::unique_ptr<ScanSession> BlockedSession(BlockedReader& reader) {
    auto session = std::make_unique<ScanSession>(nullptr, kCapacity, ScanLines{});
    if (!session->Valid()) return nullptr;
    reader.session = session.get();
    if (!session->StartReader(&FillUntilStopped, &reader)) return nullptr;
    while (session->Ring().FillCount() < kCapacity) {
    }
    return session;
}

TEST(ScanSessionEnd, TheReaderIsJoinedBeforeItsRingIsFreed) {
    enum class End { kDestroyed, kReplacedByNextScan, kScannerDestroyed };
    struct Case {
        const char* name;
        End end;
    };
    for (const Case c : {Case{"session destroyed", End::kDestroyed},
                         Case{"next scan's session begins", End::kReplacedByNextScan},
                         Case{"scanner destroyed", End::kScannerDestroyed}}) {
        SCOPED_TRACE(c.name);
        BlockedReader reader;
        auto session = BlockedSession(reader);
        ASSERT_NE(session, nullptr);
        auto scanner = std::make_unique<Scanner>();
        switch (c.end) {
        case End::kDestroyed:
            session.reset();
            break;
        case End::kReplacedByNextScan:
            scanner->BeginSession(std::move(session));
            scanner->BeginSession(std::make_unique<ScanSession>(nullptr, kCapacity, ScanLines{}));
            ASSERT_NE(scanner->Session(), nullptr);
            EXPECT_FALSE(scanner->Session()->HasReader());
            break;
        case End::kScannerDestroyed:
            scanner->BeginSession(std::move(session));
            scanner.reset();
            break;
        }
        EXPECT_TRUE(reader.ended.load()) << "the reader outlived its session";
        EXPECT_EQ(reader.fillAtEnd, kCapacity);
    }
}

TEST(ScanSessionEnd, AStoppedReaderLeavesTheRingAndItsLines) {
    BlockedReader reader;
    auto session = BlockedSession(reader);
    ASSERT_NE(session, nullptr);
    Scanner scanner;
    scanner.BeginSession(std::move(session));
    EXPECT_EQ(scanner.StopReader(), 1);
    ASSERT_NE(scanner.Session(), nullptr);
    EXPECT_TRUE(reader.ended.load());
    EXPECT_FALSE(scanner.Session()->HasReader());
    EXPECT_TRUE(scanner.Session()->ReaderEnded());
    EXPECT_EQ(scanner.Session()->Ring().FillCount(), kCapacity);
    EXPECT_EQ(scanner.StopReader(), 1);  // a second stop is harmless
}

}  // namespace
}  // namespace xtr::engine
