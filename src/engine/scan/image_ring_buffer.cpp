#include "engine/scan/image_ring_buffer.h"

#include <chrono>
#include <cstring>
#include <new>

#include "platform/thread_block.h"

namespace xtr::engine {

ImageRingBuffer::ImageRingBuffer(int32_t size) {
    // A refused allocation leaves a buffer of capacity 0, which refuses
    // every transfer instead of throwing out of the scan start.
    if (size > 0) {
        storage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (storage) capacity = size;
    }
}

ImageRingBuffer::~ImageRingBuffer() = default;

int32_t ImageRingBuffer::CopyOut(int32_t pos, uint8_t* dst, int32_t n) const {
    const int32_t first = capacity - pos;
    if (n > first) {
        std::memcpy(dst, storage.get() + pos, static_cast<size_t>(first));
        std::memcpy(dst + first, storage.get(), static_cast<size_t>(n - first));
        return n - first;
    }
    std::memcpy(dst, storage.get() + pos, static_cast<size_t>(n));
    pos += n;
    return pos == capacity ? 0 : pos;
}

int32_t ImageRingBuffer::CopyIn(int32_t pos, const uint8_t* data, int32_t n) {
    const int32_t first = capacity - pos;
    if (n > first) {
        std::memcpy(storage.get() + pos, data, static_cast<size_t>(first));
        std::memcpy(storage.get(), data + first, static_cast<size_t>(n - first));
        return n - first;
    }
    std::memcpy(storage.get() + pos, data, static_cast<size_t>(n));
    pos += n;
    return pos == capacity ? 0 : pos;
}

bool ImageRingBuffer::Put(const uint8_t* data, int32_t n) {
    if (n < 0 || (n > 0 && data == nullptr)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (capacity - fillCount < n) return false;
    }
    // The n bytes after writePos are free and stay free until they are
    // counted below: the consumer reads only counted bytes.
    writePos = CopyIn(writePos, data, n);
    {
        std::lock_guard<std::mutex> lock(mutex);
        fillCount += n;
    }
    dataReady.notify_one();
    return true;
}

bool ImageRingBuffer::Get(uint8_t* dst, int32_t n) {
    if (n < 0 || (n > 0 && dst == nullptr)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fillCount < n) return false;
    }
    readPos = CopyOut(readPos, dst, n);
    {
        std::lock_guard<std::mutex> lock(mutex);
        fillCount -= n;
    }
    spaceReady.notify_one();
    return true;
}

int32_t ImageRingBuffer::FreeSpace() {
    std::lock_guard<std::mutex> lock(mutex);
    return capacity - fillCount;
}

int32_t ImageRingBuffer::FillCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return fillCount;
}

RingWait ImageRingBuffer::Wait(std::condition_variable& cv, int32_t n, uint32_t sliceMs, bool data) {
    std::unique_lock<std::mutex> lock(mutex);
    auto there = [&] { return data ? fillCount >= n : capacity - fillCount >= n; };
    if (there()) return RingWait::kReady;
    if (closed) return RingWait::kClosed;
    // The other side may need virtual time to pass (a device that makes
    // lines as time advances): this thread must not hold it back. The clock
    // is told outside the buffer's mutex; the predicate below catches what
    // changed meanwhile.
    lock.unlock();
    platform::BlockedOnThread blocked;
    lock.lock();
    cv.wait_for(lock, std::chrono::milliseconds(sliceMs), [&] { return there() || closed; });
    const RingWait result = there() ? RingWait::kReady : closed ? RingWait::kClosed : RingWait::kTimedOut;
    lock.unlock();
    return result;
}

RingWait ImageRingBuffer::WaitForData(int32_t n, uint32_t sliceMs) {
    return Wait(dataReady, n, sliceMs, true);
}

RingWait ImageRingBuffer::WaitForSpace(int32_t n, uint32_t sliceMs) {
    return Wait(spaceReady, n, sliceMs, false);
}

void ImageRingBuffer::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    dataReady.notify_all();
    spaceReady.notify_all();
}

bool ImageRingBuffer::Closed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

}  // namespace xtr::engine
