// The image reader thread: moves image data from the device into the ring
// buffer while the caller's thread takes whole lines out.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/reader_wait.h"
#include "engine/scan_rules.h"
#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace {

constexpr uint32_t kFirstDataTimeoutMs = 500000;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kStopPollMs = 100;
constexpr int32_t kLinePolls = 40000;

// Set on the reader thread only: lets the first-data wait notice a stop
// request instead of holding the scan end for up to 500 s.
thread_local bool onReaderThread = false;

}  // namespace

uint32_t Scanner::ReaderThread(void* argument) {
    auto& s = *static_cast<Scanner*>(argument);
    onReaderThread = true;
    s.readerSignal.store(0);  // releases StartScan
    const int32_t total = s.workingGeometry.lineCount;
    const int32_t lineBytes = s.workingGeometry.bytesPerLine;
    ImageRingBuffer* ring = s.ringBuffer.get();
    if (ring == nullptr || lineBytes <= 0 || total < 0) return 0;
    const int32_t chunk = ReaderChunkLines(total, lineBytes, ring->Capacity());
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(chunk) * static_cast<size_t>(lineBytes));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!s.WaitForImageData(kFirstDataTimeoutMs)) return 0;
    if (!s.SelectImageData()) return 0;
    int32_t done = 0;
    while (s.readerSignal.load() == 0 && done < total) {
        const int32_t lines = std::min(chunk, total - done);
        const int32_t bytes = lines * lineBytes;
        if (ring->FreeSpace() < bytes) {
            platform::SleepMs(kPollMs);
            continue;
        }
        if (!s.ReadImageData(buffer.data(), static_cast<uint32_t>(bytes))) return 0;
        if (ring->Put(buffer.data(), bytes) != 0) return 0;
        done += chunk;
    }
    return 1;
}

int Scanner::StopReader() {
    if (readerThread) {
        readerSignal.store(1);
        while (readerThread->ExitCode() == platform::kThreadStillActive) {
            platform::SleepMs(kStopPollMs);
        }
        readerThread->Wait();
        readerThread.reset();
    }
    return 1;
}

int Scanner::WaitForImageData(uint32_t timeoutMs) {
    const uint32_t limit = timeoutMs / kPollMs;
    auto stopRequested = [&] { return onReaderThread && readerSignal.load() != 0; };
    uint8_t status = 0;
    if (!ReadRegister(0x41, status)) return 0;
    if (status & 0x10) return 1;
    uint32_t polls = 0;
    while (status & 0x40) {
        ++polls;
        platform::SleepMs(kPollMs);
        if (polls > limit || stopRequested()) return 0;
        if (!ReadRegister(0x41, status) || !ReadRegister(0x41, status)) return 0;
        if (status & 0x10) break;
    }
    uint32_t count = 0;
    if (!ReadRegister24(0x42, count)) return 0;
    polls = 0;
    while (count == 0) {
        ++polls;
        platform::SleepMs(kPollMs);
        if (polls > limit || stopRequested()) return 0;
        if (!ReadRegister24(0x42, count) || !ReadRegister(0x41, status)) return 0;
        if (status & 0x10) break;
    }
    return 1;
}

int WaitForRingBytes(Scanner& s, int32_t bytes) {
    ImageRingBuffer* ring = s.ringBuffer.get();
    if (ring == nullptr || !s.readerThread) return 0;  // no scan is running
    int32_t polls = 0;
    while (ring->FillCount() < bytes) {
        const uint32_t code = s.readerThread->ExitCode();
        bool failed = code != platform::kThreadStillActive && code != 1;
        // A reader that ended normally has put every line it will ever put:
        // waiting longer for a line it did not deliver only delays the
        // failure by 400 s.
        if (code == 1 && ring->FillCount() < bytes) failed = true;
        if (failed || ++polls > kLinePolls) {
            (void)s.EndScan();
            return 0;
        }
        platform::SleepMs(kPollMs);
    }
    return 1;
}

int Scanner::TakeLines(uint8_t* dst, int32_t n) {
    const int32_t R = requestedGeometry.bytesPerLine;
    const int32_t W = workingGeometry.bytesPerLine;
    if (R <= 0 || W <= 0 || dst == nullptr || n < 0) return 0;
    int32_t lines = n / R;
    if (readStarted == 0) {
        readStarted = 1;
    } else {
        lines = std::min(lines, linesRemaining);
        if (lines <= 0) return 1;
    }
    std::vector<uint8_t> line;
    if (W != R) line.resize(static_cast<size_t>(W));
    const int32_t keep = std::min(R, W);
    for (int32_t i = 0; i < lines; ++i) {
        uint8_t* out = dst + static_cast<size_t>(i) * static_cast<size_t>(R);
        if (!WaitForRingBytes(*this, W)) return 0;
        uint8_t* into = (W == R) ? out : line.data();
        if (ringBuffer->Get(into, W) != 0) return 0;
        if (W != R) {
            // Lines are packed at the requested width; the pixels the
            // working line carries beyond it are dropped.
            std::memcpy(out, line.data(), static_cast<size_t>(keep));
            if (keep < R) std::memset(out + keep, 0, static_cast<size_t>(R - keep));
        }
    }
    linesRemaining -= lines;
    return 1;
}

}  // namespace xtr::engine
