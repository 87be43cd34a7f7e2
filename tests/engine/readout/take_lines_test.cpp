// The caller's side of a running scan, on a Scanner whose reader thread has
// already delivered every line into the ring buffer: the plain and the
// re-aligning take, line counts at the end of a scan, and a request beyond
// the delivered lines, which ends at once instead of waiting for lines a
// finished reader will never deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "engine/readout/line_delay_buffer.h"
#include "engine/scan/scan_rules.h"
#include "engine/scanner.h"

namespace xtr::engine {
namespace {

// A reader that has delivered everything already: it only reports that it
// runs, as the scan's reader does, and ends.
uint32_t FinishedReader(void* session) {
    static_cast<ScanSession*>(session)->ReaderRunning();
    return 1;
}

class TakeFixture : public ::testing::Test {
protected:
    // A scan of `lines` requested lines of `pixels` 24-bit pixels with the
    // delays of `offsets` (lines at the scan resolution), as scan start
    // prepares it, and the device's lines already in the ring buffer.
    void Prepare(int32_t pixels, int32_t lines, const std::vector<int32_t>& offsets) {
        offsets_ = offsets;
        ScanGeometry r = scanner->Request().requestedGeometry;
        r.bitsPerPixel = 24;
        r.xDpi = r.yDpi = 2400;
        r.pixelsPerLine = pixels;
        r.bytesPerLine = pixels * 3;
        r.lineCount = lines;
        r.geometryFlags = kGeometryRealign;
        r.lineOffsets = offsets_.data();
        r.lineOffsetCount = static_cast<int32_t>(offsets_.size());
        ScanGeometry w = r;
        if (w.pixelsPerLine % 2 != 0) w.pixelsPerLine += 1;
        ScanLines counts;
        counts.delaySpread = PrepareLineDelays(w, 2400, delays_, 12);
        w.bytesPerLine = w.pixelsPerLine * 3;
        w.lineCount += counts.delaySpread + 1;
        scanner->SetScanGeometries(r, w);
        counts.primeBytes = counts.delaySpread * w.bytesPerLine;
        counts.linesRemaining = w.lineCount;
        auto session = std::make_unique<ScanSession>(nullptr, kRingCapacity, counts);
        ASSERT_TRUE(session->Valid());
        // Delivered line t: every sample holds t (the rows' delays do not
        // matter for counting lines).
        std::vector<uint8_t> line(static_cast<size_t>(w.bytesPerLine));
        for (int32_t t = 0; t < w.lineCount; ++t) {
            std::fill(line.begin(), line.end(), static_cast<uint8_t>(t));
            ASSERT_TRUE(session->Ring().Put(line.data(), w.bytesPerLine));
        }
        ASSERT_TRUE(session->StartReader(&FinishedReader, session.get()));
        while (!session->ReaderEnded()) {
        }
        scanner->BeginSession(std::move(session));
    }

    ScanSession& Session() { return *scanner->Session(); }
    const ScanLines& Lines() { return scanner->Session()->Lines(); }

    // The line delays the working geometry points at; they outlive the
    // scanner.
    int32_t delays_[kLineDelayCapacity] = {};
    std::unique_ptr<Scanner> scanner = std::make_unique<Scanner>();
    std::vector<int32_t> offsets_;
};

TEST_F(TakeFixture, ReAlignedScanDeliversExactlyItsLinesAndOneStaysBehind) {
    Prepare(11, 40, {96, 48, 0});  // odd width: the working line is wider
    const int32_t R = scanner->Request().requestedGeometry.bytesPerLine;
    ASSERT_EQ(Lines().delaySpread, 96);
    ASSERT_GT(scanner->Request().workingGeometry.bytesPerLine, R);
    std::vector<uint8_t> out(static_cast<size_t>(R) * 40);
    // First request of 4 lines, then the rest in requests of 4.
    for (int32_t i = 0; i < 40; i += 4) {
        ASSERT_EQ(scanner->TakeDelayedLines(out.data() + static_cast<size_t>(i) * R, 4 * R), 1) << i;
    }
    // The blue row (delay 0) of output line i was delivered at line 96 + i.
    for (int32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i) * R + 2], static_cast<uint8_t>(96 + i)) << i;
    }
    EXPECT_EQ(Session().Ring().FillCount(), scanner->Request().workingGeometry.bytesPerLine);
    EXPECT_EQ(Lines().linesRemaining, 96 + 1);
}

TEST_F(TakeFixture, ALaterRequestLargerThanTheFirstIsServedWhole) {
    Prepare(10, 60, {96, 48, 0});
    const int32_t R = scanner->Request().requestedGeometry.bytesPerLine;
    std::vector<uint8_t> out(static_cast<size_t>(R) * 60);
    ASSERT_EQ(scanner->TakeDelayedLines(out.data(), R), 1);                       // 1 line
    ASSERT_EQ(scanner->TakeDelayedLines(out.data() + R, 59 * R), 1);              // 59 lines
    for (int32_t i = 0; i < 60; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i) * R + 2], static_cast<uint8_t>(96 + i)) << i;
    }
}

// The delay ring and the staging buffer follow the scan's geometry, not the
// request: one line or the whole scan in the first request gives the same
// ring, and every line arrives re-aligned.
TEST_F(TakeFixture, TheDelayRingIsTheSameForOneLineAndForTheWholeScan) {
    for (const int32_t first : {1, 60}) {
        SCOPED_TRACE(first);
        scanner = std::make_unique<Scanner>();
        Prepare(10, 60, {96, 48, 0});
        const int32_t R = scanner->Request().requestedGeometry.bytesPerLine;
        const int32_t W = scanner->Request().workingGeometry.bytesPerLine;
        std::vector<uint8_t> out(static_cast<size_t>(R) * 60);
        ASSERT_EQ(scanner->TakeDelayedLines(out.data(), first * R), 1);
        if (first < 60) {
            ASSERT_EQ(scanner->TakeDelayedLines(out.data() + static_cast<size_t>(first) * R, (60 - first) * R), 1);
        }
        ASSERT_NE(Session().DelayBuffer(), nullptr);
        EXPECT_EQ(Session().DelayBuffer()->RingBytes(), (96 + kRealignPieceLines) * W);
        for (int32_t i = 0; i < 60; ++i) {
            EXPECT_EQ(out[static_cast<size_t>(i) * R + 2], static_cast<uint8_t>(96 + i)) << i;
        }
    }
}

TEST_F(TakeFixture, PlainTakeStopsAtTheScansEnd) {
    Prepare(10, 5, {48});  // one offset: no re-alignment
    ASSERT_EQ(Lines().delaySpread, 0);
    const int32_t R = scanner->Request().requestedGeometry.bytesPerLine;
    std::vector<uint8_t> out(static_cast<size_t>(R) * 6);
    ASSERT_EQ(scanner->TakeLines(out.data(), 6 * R), 1);  // the device sent lineCount + 1
    EXPECT_EQ(out[static_cast<size_t>(5) * R], 5);
    // Nothing remains: a later call takes nothing and succeeds.
    EXPECT_EQ(Lines().linesRemaining, 0);
    EXPECT_EQ(scanner->TakeLines(out.data(), R), 1);
}

TEST_F(TakeFixture, ARequestBeyondTheDeliveredLinesFailsAtOnce) {
    Prepare(10, 5, {96, 48, 0});
    const int32_t R = scanner->Request().requestedGeometry.bytesPerLine;
    std::vector<uint8_t> out(static_cast<size_t>(R) * 8);
    // 5 lines + 1 spare are there; the first request asks for 8. The
    // reader has finished, so the take ends the scan instead of polling
    // for 400 s.
    EXPECT_EQ(scanner->TakeDelayedLines(out.data(), 8 * R), 0);
    EXPECT_EQ(scanner->Session(), nullptr) << "the scan has been ended";
}

// A reader thread that delivers while the caller waits: the caller blocks
// on the ring until each line is there, and fails at once when the reader
// ends (closing the ring) without the lines it asked for.
struct LiveReader {
    ScanSession* session;
    int32_t lineBytes;
    int32_t lines;  // delivered before the reader ends
};

uint32_t DeliverLineByLine(void* argument) {
    auto& r = *static_cast<LiveReader*>(argument);
    r.session->ReaderRunning();
    ImageRingBuffer& ring = r.session->Ring();
    std::vector<uint8_t> line(static_cast<size_t>(r.lineBytes));
    for (int32_t t = 0; t < r.lines && !r.session->StopRequested();) {
        const RingWait room = ring.WaitForSpace(r.lineBytes, 50);
        if (room == RingWait::kClosed) break;
        if (room != RingWait::kReady) continue;
        std::fill(line.begin(), line.end(), static_cast<uint8_t>(t));
        if (!ring.Put(line.data(), r.lineBytes)) break;
        ++t;
        std::this_thread::yield();  // let the caller catch up and block again
    }
    ring.Close();
    return 1;
}

TEST(TakeFromLiveReader, TheCallerWaitsForEachLineAndFailsWhenTheReaderEndsShort) {
    struct Case {
        const char* name;
        int32_t delivered;  // device lines the reader puts
        int ok;             // the take's answer for the whole scan
    };
    const std::vector<int32_t> offsets = {96, 48, 0};
    for (const Case c : {Case{"every line", 40 + 96 + 1, 1}, Case{"the reader ends short", 96 + 20, 0}}) {
        SCOPED_TRACE(c.name);
        int32_t delays[kLineDelayCapacity] = {};
        auto scanner = std::make_unique<Scanner>();
        ScanGeometry r = scanner->Request().requestedGeometry;
        r.bitsPerPixel = 24;
        r.xDpi = r.yDpi = 2400;
        r.pixelsPerLine = 10;
        r.bytesPerLine = 30;
        r.lineCount = 40;
        r.geometryFlags = kGeometryRealign;
        r.lineOffsets = offsets.data();
        r.lineOffsetCount = 3;
        ScanGeometry w = r;
        ScanLines lines;
        lines.delaySpread = PrepareLineDelays(w, 2400, delays, 12);
        w.lineCount += lines.delaySpread + 1;
        scanner->SetScanGeometries(r, w);
        lines.primeBytes = lines.delaySpread * w.bytesPerLine;
        lines.linesRemaining = w.lineCount;
        // A small ring: the reader has to wait for the caller as well.
        auto session = std::make_unique<ScanSession>(nullptr, 5 * w.bytesPerLine, lines);
        ASSERT_TRUE(session->Valid());
        LiveReader reader{session.get(), w.bytesPerLine, c.delivered};
        ASSERT_TRUE(session->StartReader(&DeliverLineByLine, &reader));
        scanner->BeginSession(std::move(session));
        std::vector<uint8_t> out(static_cast<size_t>(30) * 40, 0xEE);
        EXPECT_EQ(scanner->TakeDelayedLines(out.data(), 40 * 30), c.ok);
        if (c.ok) {
            for (int32_t i = 0; i < 40; ++i) {
                EXPECT_EQ(out[static_cast<size_t>(i) * 30 + 2], static_cast<uint8_t>(96 + i)) << i;
            }
        } else {
            EXPECT_EQ(scanner->Session(), nullptr);  // the scan has been ended
        }
    }
}

}  // namespace
}  // namespace xtr::engine
