// LineDelayBuffer: re-alignment of the staggered sensor rows, living from
// the first read of a scan to scan end. The Scanner owns the one of the
// running scan (its ScanSession).
//
// The sensor's colour rows (and at 4800 dpi its even and odd pixel rows)
// look at different document lines at the same moment. Every sample of a
// delivered line belongs to one stream, a (pixel phase, channel) pair; a
// stream's samples are written into a ring of lines `delay` lines ahead of
// the delivered line, so that a ring line, once every stream has passed it,
// holds one document line. Used only on the caller's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scan/scan_geometry.h"

namespace xtr::engine {

// Delivered lines put through the ring at a time. A ring of delaySpread +
// kRealignPieceLines lines is enough: a piece of c lines writes document
// lines up to delaySpread + c - 1 past the oldest line not yet taken.
// Requests of more lines are served in pieces of this size, so the ring and
// the staging buffer depend on the scan's geometry, never on how many lines
// a caller asks for at once.
constexpr int32_t kRealignPieceLines = 8;

struct LineDelayStream {
    int32_t delay = 0;        // lines, smallest delay subtracted
    int32_t samplesLeft = 0;  // samples before the write position wraps
    int32_t writePos = 0;     // byte offset in the ring of the next sample
};

class LineDelayBuffer {
public:
    // From the working geometry whose lineCount holds the ring size in
    // lines (the scan uses delaySpread + kRealignPieceLines). A geometry that cannot describe a ring (no offsets, a width
    // that is not a whole number of phases, sizes that overflow, a failed
    // allocation) gives a buffer with Valid() false, which ignores Put and
    // hands out zeros.
    explicit LineDelayBuffer(const ScanGeometry& g);
    virtual ~LineDelayBuffer();
    LineDelayBuffer(const LineDelayBuffer&) = delete;
    LineDelayBuffer& operator=(const LineDelayBuffer&) = delete;

    bool Valid() const { return valid; }

    // Scatters n bytes of delivered lines into the ring.
    void Put(const uint8_t* data, int32_t n);
    // Copies n bytes from the read position to dst (dst may be null when n
    // is 0), then advances over `skip` more bytes.
    void Take(uint8_t* dst, int32_t n, int32_t skip);

    int32_t StreamCount() const { return streamCount; }
    const LineDelayStream& Stream(int32_t s) const { return streams[static_cast<size_t>(s)]; }
    int32_t RingBytes() const { return ringBytes; }
    int32_t FillBytes() const { return fillBytes.load(std::memory_order_relaxed); }

private:
    template <typename Sample>
    void Scatter(const uint8_t* data, int32_t samples);

    std::unique_ptr<uint8_t[]> ring;
    int32_t readPos = 0;
    int32_t sampleSize = 1;  // 2 for 16- and 48-bit samples
    int32_t ringBytes = 0;
    int32_t streamCount = 0;
    int32_t nextStream = 0;     // stream of the next incoming sample
    int32_t streamSamples = 0;  // samples one stream holds in the whole ring
    std::atomic<int32_t> fillBytes{0};
    int32_t readLeft = 0;       // bytes from readPos to the end of the ring
    std::vector<LineDelayStream> streams;
    bool valid = false;
};

}  // namespace xtr::engine
