#include "engine/scan/scan_session.h"

#include <new>

#include "platform/clock.h"
#include "platform/thread_block.h"

namespace xtr::engine {

namespace {

// How often the start polls for the reader's "running".
constexpr uint32_t kStartPollMs = 10;

}  // namespace

ScanSession::ScanSession(Scanner* scanner, int32_t ringCapacity, const ScanLines& lines)
    : scanner_(scanner), lines_(lines), ringBuffer_(new (std::nothrow) ImageRingBuffer(ringCapacity)) {}

ScanSession::~ScanSession() {
    // The reader writes into the ring and reads the scanner's channel: it is
    // joined before any of it goes.
    StopReader();
}

bool ScanSession::Valid() const {
    return ringBuffer_ != nullptr && ringBuffer_->Capacity() > 0;
}

bool ScanSession::StartReader(platform::WorkerThread::Entry entry, void* argument) {
    if (readerThread_ || !Valid()) return false;
    readerSignal_.store(1);
    readerThread_ = std::make_unique<platform::WorkerThread>();
    if (!readerThread_->Start(entry, argument)) {
        readerThread_.reset();
        return false;
    }
    while (readerSignal_.load() != 0) platform::SleepMs(kStartPollMs);
    return true;
}

void ScanSession::StopReader() {
    if (!readerThread_) return;
    readerSignal_.store(1);
    // Wakes a reader that waits for room in the ring.
    if (ringBuffer_) ringBuffer_->Close();
    {
        // The reader may still need virtual time to notice the stop (a wait
        // for the first data sleeps); the join must not hold that time back.
        platform::BlockedOnThread blocked;
        readerThread_->Wait();
    }
    readerThread_.reset();
}

void ScanSession::ReleaseEndedReader() {
    if (readerThread_) readerThread_->Release();
}

bool ScanSession::LetReaderGo(uint32_t realMs) {
    if (!readerThread_) return true;
    readerSignal_.store(1);
    if (ringBuffer_) ringBuffer_->Close();
    bool returned = false;
    {
        platform::BlockedOnThread blocked;
        returned = readerThread_->AwaitReturn(realMs);
    }
    if (returned) {
        readerThread_->Release();
        readerThread_.reset();
    } else {
        // Still running: its thread object is never destroyed.
        (void)readerThread_.release();
    }
    return returned;
}

bool ScanSession::ReaderEnded() const {
    return !readerThread_ || readerThread_->ExitCode() != platform::kThreadStillActive;
}

bool ScanSession::AllocateRealignBuffers(const ScanGeometry& delayGeometry, size_t stagingBytes) {
    delayBuffer_.reset(new (std::nothrow) LineDelayBuffer(delayGeometry));
    stagingBuffer_.reset(new (std::nothrow) uint8_t[stagingBytes]);
    return delayBuffer_ && delayBuffer_->Valid() && stagingBuffer_;
}

}  // namespace xtr::engine
