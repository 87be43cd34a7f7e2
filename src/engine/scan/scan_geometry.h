// ScanGeometry: one scan described at scan resolution. The Scanner holds a
// requested, a saved and a working copy; the scan parameters fill the
// requested one, scan start derives the working one.
#pragma once
#include <cstdint>

namespace xtr::engine {

// Bits of ScanGeometry::geometryFlags.
constexpr int32_t kGeometryReflective = 0x01;     // reflective source
constexpr int32_t kGeometryNoFeedSteps = 0x02;    // pixel window leaves 0x3D-0x3F alone
constexpr int32_t kGeometryTransparency = 0x04;   // transparency source
constexpr int32_t kGeometryOption08 = 0x08;       // cleared again at scan end
constexpr int32_t kGeometryFilmGains = 0x10;      // film gains from the AG data
constexpr int32_t kGeometryOption40 = 0x40;       // no effect in the engine
constexpr int32_t kGeometryLowResolution = 0x80;  // low-resolution line select, slow feed
constexpr int32_t kGeometryStillScan = 0x200;     // no motor tables, no positioning
constexpr int32_t kGeometryRealign = 0x400;       // staggered re-alignment allowed

struct ScanGeometry {
    int32_t bitsPerPixel = 0;
    int32_t xDpi = 0;
    int32_t yDpi = 0;
    int32_t xStart = 0;         // pixels at xDpi
    int32_t yStart = 0;         // lines at yDpi (1/4800 inch above "UnitDpi")
    int32_t pixelsPerLine = 0;
    int32_t bytesPerLine = 0;
    int32_t lineCount = 0;
    int32_t one = 1;            // always 1
    int32_t geometryFlags = 0;
    const int32_t* lineOffsets = nullptr;  // staggered offsets (borrowed)
    int32_t lineOffsetCount = 0;
};

}  // namespace xtr::engine
