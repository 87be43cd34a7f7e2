#include "engine/readout/line_delay_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace xtr::engine {

namespace {
constexpr int32_t kMaxStreams = 12;  // lineDelays holds 12 offsets
}

LineDelayBuffer::LineDelayBuffer(const ScanGeometry& g) {
    const int32_t channels = g.bitsPerPixel >= 24 ? 3 : 1;
    const int32_t phases = g.lineOffsetCount / channels;
    sampleSize = (g.bitsPerPixel == 16 || g.bitsPerPixel == 48) ? 2 : 1;
    // Refuse geometries the ring arithmetic cannot hold: every stream's
    // write position must stay inside the ring.
    if (phases < 1 || g.lineOffsets == nullptr || phases * channels > kMaxStreams) return;
    if (g.lineCount <= 0 || g.bytesPerLine <= 0 || g.bytesPerLine % sampleSize != 0) return;
    streamCount = phases * channels;
    // Samples of one line that belong to one stream. For whole pixels this
    // is pixelsPerLine / phases; counting from the byte width keeps the ring
    // consistent also for packed line art, whose bytes are then taken as
    // samples.
    const int32_t lineSamples = g.bytesPerLine / sampleSize;
    if (lineSamples % streamCount != 0) return;
    const int32_t perLine = lineSamples / streamCount;
    const int64_t bytes = int64_t{g.bytesPerLine} * g.lineCount;
    if (bytes > std::numeric_limits<int32_t>::max()) return;
    ringBytes = static_cast<int32_t>(bytes);

    // Streams are numbered from the first sample of the delivered line; an
    // odd window start shifts which pixel phase comes first.
    const int32_t xs = g.xStart % phases;
    const int32_t rotation = (xs < 0 ? xs + phases : xs) * channels;
    streams.assign(static_cast<size_t>(streamCount), LineDelayStream{});
    int32_t i = streamCount - rotation;
    int32_t smallest = 10000;
    for (int32_t j = 0; j < phases; ++j) {
        for (int32_t k = 0; k < channels; ++k) {
            i %= streamCount;
            const int32_t delay = g.lineOffsets[k * phases + j];
            streams[static_cast<size_t>(i)].delay = delay;
            smallest = std::min(smallest, delay);
            ++i;
        }
    }
    streamSamples = perLine * g.lineCount;
    for (int32_t s = 0; s < streamCount; ++s) {
        auto& st = streams[static_cast<size_t>(s)];
        st.delay -= smallest;
        if (st.delay < 0 || st.delay >= g.lineCount) return;
        st.writePos = st.delay * g.bytesPerLine + s * sampleSize;
        st.samplesLeft = streamSamples - perLine * st.delay;
    }
    // Not zero-filled: a ring line is read only after every stream has
    // written it, and the first delaySpread lines (which miss the samples
    // from before the scan) are skipped unread.
    ring.reset(new (std::nothrow) uint8_t[static_cast<size_t>(ringBytes)]);
    if (!ring) return;
    readPos = 0;
    fillBytes = 0;
    readLeft = ringBytes;
    valid = true;
}

LineDelayBuffer::~LineDelayBuffer() = default;

template <typename Sample>
void LineDelayBuffer::Scatter(const uint8_t* data, int32_t samples) {
    uint8_t* const base = ring.get();
    const size_t stride = static_cast<size_t>(streamCount);
    int32_t b = nextStream;
    for (int32_t i = 0; i < streamCount && i < samples; ++i) {
        auto& st = streams[static_cast<size_t>(b)];
        int32_t count = (samples + streamCount - i - 1) / streamCount;
        const uint8_t* src = data + static_cast<size_t>(i) * sizeof(Sample);
        uint8_t* out = base + st.writePos;
        int32_t left = st.samplesLeft;
        while (count > 0) {
            const int32_t run = std::min(count, left);
            for (int32_t c = 0; c < run; ++c) {
                Sample v;
                std::memcpy(&v, src, sizeof v);
                std::memcpy(out, &v, sizeof v);
                src += stride * sizeof(Sample);
                out += stride * sizeof(Sample);
            }
            count -= run;
            left -= run;
            if (left == 0) {
                // The stream has reached the end of the ring: continue at
                // its first sample position.
                out = base + static_cast<size_t>(b) * sizeof(Sample);
                left = streamSamples;
            }
        }
        st.writePos = static_cast<int32_t>(out - base);
        st.samplesLeft = left;
        b = (b + 1) % streamCount;
    }
    nextStream = static_cast<int32_t>((int64_t{samples} + nextStream) % streamCount);
}

void LineDelayBuffer::Put(const uint8_t* data, int32_t n) {
    if (!valid || data == nullptr || n <= 0) return;
    const int32_t samples = n / sampleSize;
    if (sampleSize == 2) {
        Scatter<uint16_t>(data, samples);
    } else {
        Scatter<uint8_t>(data, samples);
    }
    fillBytes.fetch_add(n, std::memory_order_relaxed);
}

void LineDelayBuffer::Take(uint8_t* dst, int32_t n, int32_t skip) {
    if (n < 0 || skip < 0) return;
    if (!valid) {
        if (dst != nullptr) std::memset(dst, 0, static_cast<size_t>(n));
        return;
    }
    fillBytes.fetch_sub(n + skip, std::memory_order_relaxed);
    int32_t want = n;
    while (want > 0) {
        const int32_t run = std::min(want, readLeft);
        if (dst != nullptr) {
            std::memcpy(dst, ring.get() + readPos, static_cast<size_t>(run));
            dst += run;
        }
        want -= run;
        readPos += run;
        readLeft -= run;
        if (readLeft == 0) {
            readPos = 0;
            readLeft = ringBytes;
        }
    }
    // The skip only moves the read position: whole ring turns change nothing.
    int32_t step = skip % ringBytes;
    if (step >= readLeft) {
        step -= readLeft;
        readPos = 0;
        readLeft = ringBytes;
    }
    readPos += step;
    readLeft -= step;
}

}  // namespace xtr::engine
