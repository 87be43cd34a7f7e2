// The image reader thread: moves image data from the device into the ring
// buffer while the caller's thread takes whole lines out.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/scan/reader_wait.h"
#include "engine/scan/scan_rules.h"
#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

constexpr uint32_t kFirstDataTimeoutMs = 500000;
constexpr uint32_t kPollMs = 10;
// How long the caller waits for one line before it gives the scan up, in
// the current clock's time.
constexpr uint32_t kLineTimeoutMs = 400000;
// Real-time slice of a blocking wait on the ring buffer: the wait wakes at
// once when the other side acts; the slice only bounds how late a time-out
// or a stop request is noticed.
constexpr uint32_t kWaitSliceMs = 100;

// Closes the ring when the reader ends, however it ends: a caller waiting
// for a line wakes at once instead of at its time-out.
struct CloseOnExit {
    ImageRingBuffer* ring;
    ~CloseOnExit() {
        if (ring != nullptr) ring->Close();
    }
};

// Set on the reader thread only, to its session: lets the first-data wait
// notice a stop request instead of holding the scan end for up to 500 s.
thread_local const ScanSession* readerSession = nullptr;

}  // namespace

uint32_t Scanner::ReaderThread(void* argument) {
    auto& session = *static_cast<ScanSession*>(argument);
    readerSession = &session;
    session.ReaderRunning();  // releases StartReader
    Scanner* owner = session.Owner();
    ImageRingBuffer& ring = session.Ring();
    CloseOnExit closeOnExit{&ring};
    if (owner == nullptr) return 0;
    Scanner& s = *owner;
    const int32_t total = s.Request().workingGeometry.lineCount;
    const int32_t lineBytes = s.Request().workingGeometry.bytesPerLine;
    if (lineBytes <= 0 || total < 0) return 0;
    const int32_t chunk = ReaderChunkLines(total, lineBytes, ring.Capacity());
    // Each transfer overwrites what it hands on: not zero-filled.
    std::unique_ptr<uint8_t[]> buffer(
        new (std::nothrow) uint8_t[static_cast<size_t>(chunk) * static_cast<size_t>(lineBytes)]);
    if (!buffer) return 0;
    if (!s.WaitForImageData(kFirstDataTimeoutMs)) return 0;
    if (!s.Channel().SelectImageData()) return 0;
    int32_t done = 0;
    while (!session.StopRequested() && done < total) {
        const int32_t lines = std::min(chunk, total - done);
        const int32_t bytes = lines * lineBytes;
        // Blocks until the caller has taken enough; a stop request closes
        // the ring and ends the wait.
        const RingWait room = ring.WaitForSpace(bytes, kWaitSliceMs);
        if (room == RingWait::kClosed) break;
        if (room != RingWait::kReady) continue;
        if (!s.Channel().ReadImageData(buffer.get(), static_cast<uint32_t>(bytes))) return 0;
        if (!ring.Put(buffer.get(), bytes)) return 0;
        done += chunk;
    }
    return 1;
}

bool Scanner::StopReader() {
    if (session_) session_->StopReader();
    return true;
}

void Scanner::BeginSession(std::unique_ptr<ScanSession> session) {
    // The old session's destructor joins its reader before its ring goes.
    session_ = std::move(session);
}

bool Scanner::WaitForImageData(uint32_t timeoutMs) {
    const uint32_t limit = timeoutMs / kPollMs;
    auto stopRequested = [&] { return readerSession != nullptr && readerSession->StopRequested(); };
    uint8_t status = 0;
    if (!channel_.ReadRegister(reg::kStatus, status)) return false;
    if (device::FieldValue(status, reg::kDataReady) != 0) return true;
    uint32_t polls = 0;
    while (device::FieldValue(status, reg::kBufferEmpty) != 0) {
        ++polls;
        platform::SleepMs(kPollMs);
        if (polls > limit || stopRequested()) return false;
        if (!channel_.ReadRegister(reg::kStatus, status) || !channel_.ReadRegister(reg::kStatus, status)) return false;
        if (device::FieldValue(status, reg::kDataReady) != 0) break;
    }
    uint32_t count = 0;
    if (!channel_.ReadRegister24(reg::kBufferedBytes, count)) return false;
    polls = 0;
    while (count == 0) {
        ++polls;
        platform::SleepMs(kPollMs);
        if (polls > limit || stopRequested()) return false;
        if (!channel_.ReadRegister24(reg::kBufferedBytes, count) || !channel_.ReadRegister(reg::kStatus, status)) return false;
        if (device::FieldValue(status, reg::kDataReady) != 0) break;
    }
    return true;
}

bool WaitForRingBytes(Scanner& s, int32_t bytes) {
    ScanSession* session = s.Session();
    if (session == nullptr || !session->HasReader()) return false;  // no scan is running
    ImageRingBuffer* ring = &session->Ring();
    if (ring->FillCount() >= bytes) return true;
    const uint32_t start = platform::TickCount();
    for (;;) {
        // A reader that has ended has put every line it will ever put:
        // waiting longer for a line it did not deliver only delays the
        // failure by 400 s. (A reader ends by closing the ring; the exit
        // code also covers a reader that ended without it.)
        const bool ended = session->ReaderEnded();
        const RingWait wait = ended ? RingWait::kClosed : ring->WaitForData(bytes, kWaitSliceMs);
        if (wait == RingWait::kReady || ring->FillCount() >= bytes) return true;
        if (wait == RingWait::kClosed || platform::TickCount() - start >= kLineTimeoutMs) {
            (void)s.EndScan();  // ends the session: `session` and `ring` are gone
            return false;
        }
    }
}

bool Scanner::TakeLines(uint8_t* dst, int32_t n) {
    const int32_t R = request_.requestedGeometry.bytesPerLine;
    const int32_t W = request_.workingGeometry.bytesPerLine;
    if (R <= 0 || W <= 0 || dst == nullptr || n < 0) return false;
    int32_t lines = n / R;
    // No running scan: a request of no whole line is served, any other fails.
    if (!session_) return lines == 0;
    ScanLines& state = session_->Lines();
    if (state.readStarted == 0) {
        state.readStarted = 1;
    } else {
        lines = std::min(lines, state.linesRemaining);
        if (lines <= 0) return true;
    }
    // One working line when it differs from the caller's, overwritten by
    // each Get before it is read.
    const auto line = std::make_unique_for_overwrite<uint8_t[]>(W != R ? static_cast<size_t>(W) : 0);
    const int32_t keep = std::min(R, W);
    for (int32_t i = 0; i < lines; ++i) {
        uint8_t* out = dst + static_cast<size_t>(i) * static_cast<size_t>(R);
        if (!WaitForRingBytes(*this, W)) return false;  // the scan has been ended
        uint8_t* into = (W == R) ? out : line.get();
        if (!session_->Ring().Get(into, W)) return false;
        if (W != R) {
            // Lines are packed at the requested width; the pixels the
            // working line carries beyond it are dropped.
            std::memcpy(out, line.get(), static_cast<size_t>(keep));
            if (keep < R) std::memset(out + keep, 0, static_cast<size_t>(R - keep));
        }
    }
    state.linesRemaining -= lines;
    return true;
}

}  // namespace xtr::engine
