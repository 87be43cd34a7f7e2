// ImageRingBuffer: the byte ring between the image reader thread and the
// caller's thread, living from scan start to scan end. The Scanner owns the
// one of the running scan (Scanner::ringBuffer).
//
// Two threads use it: the reader thread calls FreeSpace and Put, the
// caller's thread calls FillCount and Get. The positions and fillCount are
// changed only under the buffer's own lock (an atomic counter; a waiter
// sleeps 10 ms). The buffer knows nothing of lines: all counts are bytes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace xtr::engine {

// Ring capacity of a scan: 2 MiB.
constexpr int32_t kRingCapacity = 0x200000;

class ImageRingBuffer {
public:
    // Allocates and zero-fills `capacity` bytes (a negative capacity counts
    // as 0: the buffer then refuses every Put and Get).
    explicit ImageRingBuffer(int32_t capacity);
    ~ImageRingBuffer();
    ImageRingBuffer(const ImageRingBuffer&) = delete;
    ImageRingBuffer& operator=(const ImageRingBuffer&) = delete;

    // 0 when the n bytes were stored, 1 when fewer than n bytes are free
    // (nothing stored). Reader thread.
    [[nodiscard]] int Put(const uint8_t* data, int32_t n);
    // 0 when n bytes were taken into dst, 1 when fewer than n are stored
    // (nothing taken). Caller's thread.
    [[nodiscard]] int Get(uint8_t* dst, int32_t n);
    // capacity - fillCount, without the lock: it can only under-report the
    // free space while a Get runs.
    int32_t FreeSpace() const;
    // fillCount, read under the lock.
    int32_t FillCount();

    int32_t Capacity() const { return capacity; }

private:
    void Lock();
    void Unlock();
    // Copies n bytes out of / into the ring at `pos` with the wrap rule and
    // returns the position after them.
    int32_t CopyOut(int32_t pos, uint8_t* dst, int32_t n) const;
    int32_t CopyIn(int32_t pos, const uint8_t* data, int32_t n);

    std::unique_ptr<uint8_t[]> storage;
    int32_t capacity = 0;
    int32_t readPos = 0;   // caller's thread, under the lock
    int32_t writePos = 0;  // reader thread, under the lock
    // Written under the lock by both threads; read without it by FreeSpace.
    std::atomic<int32_t> fillCount{0};
    std::atomic<int32_t> lock{0};  // 0 when free
};

}  // namespace xtr::engine
