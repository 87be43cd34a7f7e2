#include "sim/asic_pipeline.h"

#include <cstring>

namespace xtr::sim {

LineFormat DecodeLineFormat(const uint8_t* regs) {
    LineFormat f;
    f.windowStart = static_cast<uint32_t>(regs[0x30]) << 8 | regs[0x31];
    f.windowEnd = static_cast<uint32_t>(regs[0x32]) << 8 | regs[0x33];
    f.divider = 1u << ((regs[0x1C] >> 3) & 3);
    if (f.divider > 4) f.divider = 4;
    const uint32_t dpiSet = static_cast<uint32_t>(regs[0x2C]) << 8 | regs[0x2D];
    const uint32_t base = 600u << ((regs[0x05] >> 6) & 3);
    const uint32_t n = f.windowEnd > f.windowStart ? f.windowEnd - f.windowStart : 0;
    // Output pixels: the window's width at the output resolution, rounded.
    f.outPixels = static_cast<uint32_t>((static_cast<uint64_t>(n) * dpiSet + base / 2) / base);
    f.lineArt = (regs[0x04] & 0x80) != 0;
    f.wide = !f.lineArt && (regs[0x04] & 0x40) != 0;
    f.colour = !f.lineArt && ((regs[0x04] >> 2) & 3) == 0;
    f.greyChannel = (regs[0x04] >> 4) & 3;
    if (f.greyChannel > 2) f.greyChannel = 1;
    if (f.lineArt) f.bytesPerLine = (f.outPixels + 7) / 8;
    else f.bytesPerLine = f.outPixels * (f.colour ? 3 : 1) * (f.wide ? 2 : 1);
    return f;
}

void AsicPipeline::Begin(const LineFormat& format, const uint8_t*, const uint16_t*, const uint8_t*,
                         uint32_t, const Afe&) {
    format_ = format;
}

void AsicPipeline::RenderLine(const Sensor*, double, const double*, uint8_t* out) {
    std::memset(out, 0, format_.bytesPerLine);
}

}  // namespace xtr::sim
