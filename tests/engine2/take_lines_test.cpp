// The caller's side of a running scan, on a Scanner whose reader thread has
// already delivered every line into the ring buffer: the plain and the
// re-aligning take, line counts at the end of a scan, and a request beyond
// the delivered lines, which ends at once instead of waiting for lines a
// finished reader will never deliver.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/scan_rules.h"
#include "engine/scanner.h"

namespace xtr::engine {
namespace {

uint32_t FinishedReader(void*) { return 1; }

class TakeFixture : public ::testing::Test {
protected:
    // A scan of `lines` requested lines of `pixels` 24-bit pixels with the
    // delays of `offsets` (lines at the scan resolution), as scan start
    // prepares it, and the device's lines already in the ring buffer.
    void Prepare(int32_t pixels, int32_t lines, const std::vector<int32_t>& offsets) {
        offsets_ = offsets;
        ScanGeometry& r = scanner->requestedGeometry;
        r.bitsPerPixel = 24;
        r.xDpi = r.yDpi = 2400;
        r.pixelsPerLine = pixels;
        r.bytesPerLine = pixels * 3;
        r.lineCount = lines;
        r.geometryFlags = kGeometryRealign;
        r.lineOffsets = offsets_.data();
        r.lineOffsetCount = static_cast<int32_t>(offsets_.size());
        scanner->workingGeometry = r;
        ScanGeometry& w = scanner->workingGeometry;
        if (w.pixelsPerLine % 2 != 0) w.pixelsPerLine += 1;
        scanner->delaySpread = PrepareLineDelays(w, 2400, scanner->lineDelays, 12);
        w.bytesPerLine = w.pixelsPerLine * 3;
        w.lineCount += scanner->delaySpread + 1;
        scanner->primeBytes = scanner->delaySpread * w.bytesPerLine;
        scanner->linesRemaining = w.lineCount;
        scanner->readStarted = 0;
        scanner->ringBuffer = std::make_unique<ImageRingBuffer>(kRingCapacity);
        // Delivered line t: every sample holds t (the rows' delays do not
        // matter for counting lines).
        std::vector<uint8_t> line(static_cast<size_t>(w.bytesPerLine));
        for (int32_t t = 0; t < w.lineCount; ++t) {
            std::fill(line.begin(), line.end(), static_cast<uint8_t>(t));
            ASSERT_EQ(scanner->ringBuffer->Put(line.data(), w.bytesPerLine), 0);
        }
        scanner->readerThread = std::make_unique<platform::WorkerThread>();
        ASSERT_TRUE(scanner->readerThread->Start(&FinishedReader, nullptr));
        while (scanner->readerThread->ExitCode() == platform::kThreadStillActive) {
        }
    }

    std::unique_ptr<Scanner> scanner = std::make_unique<Scanner>();
    std::vector<int32_t> offsets_;
};

TEST_F(TakeFixture, ReAlignedScanDeliversExactlyItsLinesAndOneStaysBehind) {
    Prepare(11, 40, {96, 48, 0});  // odd width: the working line is wider
    const int32_t R = scanner->requestedGeometry.bytesPerLine;
    ASSERT_EQ(scanner->delaySpread, 96);
    ASSERT_GT(scanner->workingGeometry.bytesPerLine, R);
    std::vector<uint8_t> out(static_cast<size_t>(R) * 40);
    // First request of 4 lines, then the rest in requests of 4.
    for (int32_t i = 0; i < 40; i += 4) {
        ASSERT_EQ(scanner->TakeDelayedLines(out.data() + static_cast<size_t>(i) * R, 4 * R), 1) << i;
    }
    // The blue row (delay 0) of output line i was delivered at line 96 + i.
    for (int32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i) * R + 2], static_cast<uint8_t>(96 + i)) << i;
    }
    EXPECT_EQ(scanner->ringBuffer->FillCount(), scanner->workingGeometry.bytesPerLine);
    EXPECT_EQ(scanner->linesRemaining, 96 + 1);
}

TEST_F(TakeFixture, ALaterRequestLargerThanTheFirstIsServedWhole) {
    Prepare(10, 60, {96, 48, 0});
    const int32_t R = scanner->requestedGeometry.bytesPerLine;
    std::vector<uint8_t> out(static_cast<size_t>(R) * 60);
    ASSERT_EQ(scanner->TakeDelayedLines(out.data(), R), 1);                       // 1 line
    ASSERT_EQ(scanner->TakeDelayedLines(out.data() + R, 59 * R), 1);              // 59 lines
    for (int32_t i = 0; i < 60; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i) * R + 2], static_cast<uint8_t>(96 + i)) << i;
    }
}

TEST_F(TakeFixture, PlainTakeStopsAtTheScansEnd) {
    Prepare(10, 5, {48});  // one offset: no re-alignment
    ASSERT_EQ(scanner->delaySpread, 0);
    const int32_t R = scanner->requestedGeometry.bytesPerLine;
    std::vector<uint8_t> out(static_cast<size_t>(R) * 6);
    ASSERT_EQ(scanner->TakeLines(out.data(), 6 * R), 1);  // the device sent lineCount + 1
    EXPECT_EQ(out[static_cast<size_t>(5) * R], 5);
    // Nothing remains: a later call takes nothing and succeeds.
    EXPECT_EQ(scanner->linesRemaining, 0);
    EXPECT_EQ(scanner->TakeLines(out.data(), R), 1);
}

TEST_F(TakeFixture, ARequestBeyondTheDeliveredLinesFailsAtOnce) {
    Prepare(10, 5, {96, 48, 0});
    const int32_t R = scanner->requestedGeometry.bytesPerLine;
    std::vector<uint8_t> out(static_cast<size_t>(R) * 8);
    // 5 lines + 1 spare are there; the first request asks for 8. The
    // reader has finished, so the take ends the scan instead of polling
    // for 400 s.
    EXPECT_EQ(scanner->TakeDelayedLines(out.data(), 8 * R), 0);
    EXPECT_FALSE(scanner->readerThread);
    EXPECT_FALSE(scanner->ringBuffer);
}

}  // namespace
}  // namespace xtr::engine
