// ScanSession: what one running scan owns, from the start command to the
// scan end: the ring buffer, the reader thread that fills it, the delay ring
// and staging buffer of the re-aligning read-out, and the line counts of the
// read-out.
//
// The Scanner holds the session of the running scan (none while idle) and
// ends the scan by destroying it. The destructor stops and joins the reader
// before anything the reader writes into is freed, so no statement order
// elsewhere has to keep the ring alive for it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/scan/image_ring_buffer.h"
#include "engine/readout/line_delay_buffer.h"
#include "engine/scan/scan_geometry.h"
#include "platform/thread.h"

namespace xtr::engine {

class Scanner;

// Line delays a scan can hold, one per staggered row.
constexpr int32_t kLineDelayCapacity = 12;

// The read-out's line bookkeeping, set by the scan start and counted down
// by the caller's thread as it takes lines.
struct ScanLines {
    int32_t delaySpread = 0;     // lines between the earliest and the latest row
    int32_t primeBytes = 0;      // delivered bytes put through the delay ring first
    int32_t linesRemaining = 0;  // working lines not yet handed out
    int32_t readStarted = 0;     // 1 once the first request has been served
    // 0..255: a line-art scan read as re-aligned 8-bit grey and thresholded
    // by the read-out at this level (the device's line art is not
    // re-aligned); -1 otherwise.
    int32_t lineArtThreshold = -1;
};

class ScanSession {
public:
    // A session for `scanner` whose ring holds `ringCapacity` bytes; Valid()
    // tells whether the ring could be allocated.
    ScanSession(Scanner* scanner, int32_t ringCapacity, const ScanLines& lines);
    // Stops and joins the reader, then frees the re-alignment buffers and
    // the ring.
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    [[nodiscard]] bool Valid() const;
    // The scanner the reader reads from (null in tests that feed the ring
    // themselves).
    Scanner* Owner() const { return scanner_; }

    // ---- The reader thread ----
    // Starts `entry(argument)` as the reader and waits until it has reported
    // that it runs (ReaderRunning). False when it cannot start; the session
    // then has no reader.
    [[nodiscard]] bool StartReader(platform::WorkerThread::Entry entry, void* argument);
    // Asks the reader to end (stop signal, ring closed so that a wait for
    // room wakes) and joins it. The ring keeps the lines it holds.
    void StopReader();
    // For the library's unload, where a join may never complete. The
    // process ends: the system has ended the reader wherever it was, so it
    // is let go untouched.
    void ReleaseEndedReader();
    // The library alone goes: the reader is asked to stop and given
    // `realMs` of real time to return. True when it has (it is then let go
    // without a join); false when it still runs: its thread object is then
    // abandoned, and the caller must leave alive everything it uses.
    [[nodiscard]] bool LetReaderGo(uint32_t realMs);
    // A reader was started and has not been stopped.
    bool HasReader() const { return readerThread_ != nullptr; }
    // The reader has returned (or none runs).
    bool ReaderEnded() const;
    // Reader side: it runs, which releases StartReader.
    void ReaderRunning() { readerSignal_.store(0); }
    // Reader side: the caller asked it to end.
    bool StopRequested() const { return readerSignal_.load() != 0; }

    // ---- Data ----
    ImageRingBuffer& Ring() { return *ringBuffer_; }
    ScanLines& Lines() { return lines_; }
    const ScanLines& Lines() const { return lines_; }

    // The delay ring and the staging buffer of the re-aligning read-out,
    // made at its first request: a delay ring of `delayGeometry` and
    // `stagingBytes` of staging. False when memory is short.
    [[nodiscard]] bool AllocateRealignBuffers(const ScanGeometry& delayGeometry, size_t stagingBytes);
    LineDelayBuffer* DelayBuffer() { return delayBuffer_.get(); }
    uint8_t* StagingBuffer() { return stagingBuffer_.get(); }

private:
    Scanner* scanner_;
    ScanLines lines_;
    // Declared before the reader: members end in reverse order, so the
    // reader (already joined by the destructor) goes before what it fills.
    std::unique_ptr<ImageRingBuffer> ringBuffer_;
    std::unique_ptr<LineDelayBuffer> delayBuffer_;   // caller's thread only
    std::unique_ptr<uint8_t[]> stagingBuffer_;       // caller's thread only
    // Written by the caller's thread (1: start or stop request) and by the
    // reader (0: running).
    std::atomic<int32_t> readerSignal_{0};
    std::unique_ptr<platform::WorkerThread> readerThread_;
};

}  // namespace xtr::engine
