// ImageRingBuffer: the byte ring between the image reader thread and the
// caller's thread, living from scan start to scan end. The running scan's
// ScanSession owns it.
//
// One producer (the reader thread: FreeSpace, WaitForSpace, Put, Close) and
// one consumer (the caller's thread: FillCount, WaitForData, Get). The
// positions are each owned by one side; the fill count and the closed flag
// live under the buffer's mutex, and a condition variable wakes the other
// side when either changes, so neither side polls. Bytes are copied outside
// the mutex: the producer only writes free space and the consumer only reads
// stored bytes. The buffer knows nothing of lines: all counts are bytes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace xtr::engine {

// Ring capacity of a scan: 2 MiB.
constexpr int32_t kRingCapacity = 0x200000;

enum class RingWait {
    kReady,     // the bytes (or the space) are there
    kClosed,    // Close was called and they are not there
    kTimedOut,  // neither within the wait's real-time slice
};

class ImageRingBuffer {
public:
    // Allocates `capacity` bytes, not zero-filled: only bytes that were put
    // are ever read (a negative capacity or a refused allocation counts as
    // 0: the buffer then refuses every Put and Get).
    explicit ImageRingBuffer(int32_t capacity);
    ~ImageRingBuffer();
    ImageRingBuffer(const ImageRingBuffer&) = delete;
    ImageRingBuffer& operator=(const ImageRingBuffer&) = delete;

    // True when the n bytes were stored, false when fewer than n bytes are
    // free (nothing stored). Producer.
    [[nodiscard]] bool Put(const uint8_t* data, int32_t n);
    // True when n bytes were taken into dst, false when fewer than n are
    // stored (nothing taken). Consumer.
    [[nodiscard]] bool Get(uint8_t* dst, int32_t n);
    int32_t FreeSpace();
    int32_t FillCount();

    // Block until n bytes are stored (consumer) or free (producer), the
    // buffer is closed, or `sliceMs` of real time have passed. The calling
    // thread counts as blocked for a clock that schedules threads.
    RingWait WaitForData(int32_t n, uint32_t sliceMs);
    RingWait WaitForSpace(int32_t n, uint32_t sliceMs);
    // No more bytes will be put (the producer ended) or the producer is
    // asked to stop: wakes both sides; later waits answer kClosed unless
    // what they wait for is there.
    void Close();
    bool Closed();

    int32_t Capacity() const { return capacity; }

private:
    RingWait Wait(std::condition_variable& cv, int32_t n, uint32_t sliceMs, bool data);
    // Copies n bytes out of / into the ring at `pos` with the wrap rule and
    // returns the position after them.
    int32_t CopyOut(int32_t pos, uint8_t* dst, int32_t n) const;
    int32_t CopyIn(int32_t pos, const uint8_t* data, int32_t n);

    std::unique_ptr<uint8_t[]> storage;
    int32_t capacity = 0;
    int32_t readPos = 0;   // consumer only
    int32_t writePos = 0;  // producer only
    std::mutex mutex;
    std::condition_variable dataReady;   // fillCount grew, or closed
    std::condition_variable spaceReady;  // fillCount shrank, or closed
    int32_t fillCount = 0;               // under mutex
    bool closed = false;                 // under mutex
};

}  // namespace xtr::engine
