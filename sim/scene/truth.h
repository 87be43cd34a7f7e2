// What a perfect scanner with this sensor's aperture delivers for a window:
// the scene sampled on the window's pixel grid, with no noise, response
// non-uniformity, dark signal or fall-off, in the byte layout the driver
// hands to its caller.
//
// Pixel i of line j covers x in [left + i * 4800 / xDpi, ...) (one pixel
// pitch) and y in [top + j * 4800 / yDpi, ...) (one pitch: the box the
// sensor integrates, at 4800 dpi each row on its own, below it the even
// rows) from the window origin: the document origin for reflective windows,
// the transparency window origin for film and infrared. Pixel and line
// counts and the line size follow the driver: width * xDpi / 4800,
// length * yDpi / 4800 and pixels * bitsPerPixel / 8 (integer divisions).
//
// Layout: 48 bits: R, G, B as 16-bit little-endian samples; 24 bits: R, G, B
// bytes; 16 and 8 bits: one grey sample (the green channel, which a grey scan
// reads); 1 bit: line art, most significant bit first, a set bit for a dark
// pixel (green below half of white). Infrared windows deliver the infrared
// transmission as grey (8, 16 bits) or in all three channels (24, 48 bits).
// Values are linear: reflectance or transmittance 1.0 is 255 or 65535. A
// colour negative's (`film=negative`) film truth is the positive it records:
// the scene as photographed, 0 where the film was not exposed.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/scene/scene.h"

namespace xtr::sim {

enum class TruthSource { Reflective, Film, Infrared };

struct TruthRequest {
    TruthSource source = TruthSource::Reflective;
    int xDpi = 300;
    int yDpi = 300;
    int bitsPerPixel = 24;   // 1, 8, 16, 24 or 48
    uint32_t left = 0;       // window, 1/4800 inch
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t length = 0;
};

struct TruthImage {
    uint32_t pixels = 0;
    uint32_t lines = 0;
    uint32_t lineBytes = 0;
    std::vector<uint8_t> data;  // lines * lineBytes
};

// The window's size; false when the request is invalid (resolution not
// 1..9600, bits per pixel not 1, 8, 16, 24 or 48).
[[nodiscard]] bool TruthSize(const TruthRequest& request, uint32_t& pixels, uint32_t& lines,
                             uint32_t& lineBytes);

// Renders lines [firstLine, firstLine + count) into `out` (count * lineBytes
// bytes). False for an invalid request or lines past the window's end.
[[nodiscard]] bool RenderTruthLines(const Scene& scene, const TruthRequest& request,
                                    uint32_t firstLine, uint32_t count, uint8_t* out);

// Renders the whole window. False for an invalid request or when the image
// does not fit in memory.
[[nodiscard]] bool RenderTruth(const Scene& scene, const TruthRequest& request, TruthImage& out);

}  // namespace xtr::sim
