#include "engine/image_ring_buffer.h"

#include <cstring>
#include <new>
#include <thread>

#include "platform/clock.h"

namespace xtr::engine {

ImageRingBuffer::ImageRingBuffer(int32_t size) {
    // A refused allocation leaves a buffer of capacity 0, which refuses
    // every transfer instead of throwing out of the scan start.
    if (size > 0) {
        storage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
        if (storage) capacity = size;
    }
}

ImageRingBuffer::~ImageRingBuffer() {
    readPos = 0;
    writePos = 0;
}

void ImageRingBuffer::Lock() {
    int32_t expected = 0;
    while (!lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        platform::SleepMs(10);
    }
}

void ImageRingBuffer::Unlock() { lock.fetch_sub(1, std::memory_order_release); }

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

int ImageRingBuffer::Put(const uint8_t* data, int32_t n) {
    if (n < 0 || (n > 0 && data == nullptr)) return 1;
    if (capacity - fillCount.load(std::memory_order_acquire) < n) return 1;
    Lock();
    writePos = CopyIn(writePos, data, n);
    fillCount.fetch_add(n, std::memory_order_release);
    Unlock();
    return 0;
}

int ImageRingBuffer::Get(uint8_t* dst, int32_t n) {
    if (n < 0 || (n > 0 && dst == nullptr)) return 1;
    if (fillCount.load(std::memory_order_acquire) < n) return 1;
    Lock();
    // Give the reader a chance to run between two takes.
    std::this_thread::yield();
    readPos = CopyOut(readPos, dst, n);
    fillCount.fetch_sub(n, std::memory_order_release);
    Unlock();
    return 0;
}

int32_t ImageRingBuffer::FreeSpace() const {
    const int32_t fill = fillCount.load(std::memory_order_acquire);
    return fill > capacity ? 0 : capacity - fill;
}

int32_t ImageRingBuffer::FillCount() {
    Lock();
    const int32_t fill = fillCount.load(std::memory_order_relaxed);
    Unlock();
    return fill;
}

}  // namespace xtr::engine
