// The ASIC's image pipeline: from the sensor's analog samples to the bytes
// of one output line, as the scan registers latched at the start command
// describe it (pixel window, output resolution, pixel format, shading
// correction, gamma tables).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/afe.h"

namespace xtr::sim {

class Sensor;

struct LineFormat {
    uint32_t windowStart = 0;  // first sensor-rate pixel (0x30-0x31)
    uint32_t windowEnd = 0;    // end sensor-rate pixel (0x32-0x33)
    uint32_t divider = 1;      // read-out divider 1, 2, 4 (0x1C bits 4..3)
    uint32_t outPixels = 0;    // output pixels per line
    bool colour = true;        // three channels (0x04 bits 3..2 == 0)
    int greyChannel = 1;       // channel of a grey scan (0x04 bits 5..4)
    bool wide = false;         // 16-bit samples (0x04 bit 6)
    bool lineArt = false;      // 1 bit per pixel (0x04 bit 7)
    uint32_t bytesPerLine = 0;
};

// Decodes the line format from the register file.
LineFormat DecodeLineFormat(const uint8_t* regs);

class AsicPipeline {
public:
    // Latches what the scan needs at the start command.
    void Begin(const LineFormat& format, const uint8_t* regs, const uint16_t* asicMemory,
               const uint8_t* shadingMemory, uint32_t shadingBytes, const Afe& afe);
    // Renders one line whose reference row stands at `yUnits` on the glass.
    void RenderLine(const Sensor* sensor, double yUnits, const double* light, uint8_t* out);
    const LineFormat& format() const { return format_; }

private:
    LineFormat format_;
};

}  // namespace xtr::sim
