/*
 * Samples a scene over a requested window and packs the result into scan lines at the requested
 * depth. TruthSize checks the request and derives the dimensions, and the two renderers both start
 * from it. RenderTruthLines fills float planes for one line at a time, then quantises them into
 * the caller's buffer. RenderTruth allocates the full image and hands it to RenderTruthLines as a
 * single band. Nothing is kept between calls, so a window can be rendered in bands in any order.
 */
#include "sim/scene/truth.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "sim/scene/geometry.h"

namespace xtr::sim {

namespace {

bool Valid(const TruthRequest& r) {
    const int b = r.bitsPerPixel;
    return r.xDpi >= 1 && r.xDpi <= 9600 && r.yDpi >= 1 && r.yDpi <= 9600 &&
           (b == 1 || b == 8 || b == 16 || b == 24 || b == 48);
}

inline uint16_t To16(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint16_t>(v * 65535.0f + 0.5f);
}

inline uint8_t To8(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace

bool TruthSize(const TruthRequest& request, uint32_t& pixels, uint32_t& lines,
               uint32_t& lineBytes) {
    if (!Valid(request)) return false;
    // The product is formed in 64 bits because a 32-bit width times up to 9600 can overflow.
    // Partial pixels are dropped: width 1000 at 300 dpi is 62.5, so 62.
    pixels = static_cast<uint32_t>(uint64_t{request.width} * request.xDpi / 4800);
    lines = static_cast<uint32_t>(uint64_t{request.length} * request.yDpi / 4800);
    // Rounding up matters only at 1 bit per pixel, where 62 pixels take 8 bytes; the other depths
    // divide evenly.
    lineBytes = static_cast<uint32_t>((uint64_t{pixels} * request.bitsPerPixel + 7) / 8);
    return true;
}

bool RenderTruthLines(const Scene& scene, const TruthRequest& request, uint32_t firstLine,
                      uint32_t count, uint8_t* out) {
    uint32_t pixels = 0, lines = 0, lineBytes = 0;
    if (!TruthSize(request, pixels, lines, lineBytes)) return false;
    // The 64-bit sum keeps a large firstLine from wrapping past the check. A null buffer is
    // accepted only when no lines are asked for.
    if (uint64_t{firstLine} + count > lines || (count > 0 && out == nullptr)) return false;
    if (pixels == 0 || count == 0) return true;

    const bool reflective = request.source == TruthSource::Reflective;
    const double ox = reflective ? geometry::kDocumentOriginX : geometry::kTransparencyOriginX;
    const double oy = reflective ? geometry::kDocumentOriginY : geometry::kTransparencyOriginY;
    const double px = 4800.0 / request.xDpi;
    const double py = 4800.0 / request.yDpi;
    const double x0 = ox + request.left;
    const int n = static_cast<int>(pixels);
    const int bits = request.bitsPerPixel;
    const bool colour = bits >= 24;

    // One plane a channel; a grey window needs only its one channel.
    std::vector<float> planes(static_cast<size_t>(colour ? 3 : 1) * pixels);
    auto sample = [&](int channel, double y0, float* dst) {
        switch (request.source) {
        case TruthSource::Reflective:
            scene.ReflectiveRow(channel, y0, y0 + py, x0, px, n, dst);
            break;
        case TruthSource::Film:
            // A colour negative's truth is the positive it records.
            scene.FilmPositiveRow(channel, y0, y0 + py, x0, px, n, dst);
            break;
        case TruthSource::Infrared:
            scene.TransmissiveRow(kInfrared, y0, y0 + py, x0, px, n, dst);
            break;
        }
    };

    for (uint32_t j = 0; j < count; ++j) {
        const double y0 = oy + request.top + (firstLine + j) * py;
        uint8_t* line = out + static_cast<size_t>(j) * lineBytes;
        if (colour) {
            float* p[3] = {planes.data(), planes.data() + pixels, planes.data() + 2 * size_t{pixels}};
            // Infrared is a single channel, so it is sampled once and copied to the other two
            // planes.
            if (request.source == TruthSource::Infrared) {
                sample(kInfrared, y0, p[0]);
                std::copy(p[0], p[0] + n, p[1]);
                std::copy(p[0], p[0] + n, p[2]);
            } else {
                for (int c = 0; c < 3; ++c) sample(c, y0, p[c]);
            }
            if (bits == 48) {
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 3; ++c) {
                        // Bytes are split by hand, low byte first, so the output doesn't depend on
                        // the host's byte order.
                        const uint16_t v = To16(p[c][i]);
                        line[6 * i + 2 * c] = static_cast<uint8_t>(v);
                        line[6 * i + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
                    }
            } else {
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 3; ++c) line[3 * i + c] = To8(p[c][i]);
            }
            continue;
        }
        float* grey = planes.data();
        // An infrared window ignores the channel passed here and still yields infrared
        // transmittance.
        sample(kGreen, y0, grey);
        if (bits == 16) {
            for (int i = 0; i < n; ++i) {
                const uint16_t v = To16(grey[i]);
                line[2 * i] = static_cast<uint8_t>(v);
                line[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else if (bits == 8) {
            for (int i = 0; i < n; ++i) line[i] = To8(grey[i]);
        } else {
            // Line art: whole bytes, the bits past the last pixel clear.
            std::fill(line, line + lineBytes, uint8_t{0});
            // Bits are only ORed in, hence the clearing above. Dark pixel 10 sets 0x20 in byte 1;
            // a value of exactly 0.5 stays clear.
            for (uint32_t i = 0; i < pixels; ++i)
                if (grey[i] < 0.5f) line[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
    }
    return true;
}

bool RenderTruth(const Scene& scene, const TruthRequest& request, TruthImage& out) {
    uint32_t pixels = 0, lines = 0, lineBytes = 0;
    if (!TruthSize(request, pixels, lines, lineBytes)) return false;
    // Reset only after the request proved valid: an invalid one leaves the caller's image
    // untouched, a failed allocation leaves it empty.
    out = TruthImage{};
    try {
        out.data.resize(size_t{lines} * lineBytes);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    out.pixels = pixels;
    out.lines = lines;
    out.lineBytes = lineBytes;
    return RenderTruthLines(scene, request, 0, lines, out.data.data());
}

}  // namespace xtr::sim
