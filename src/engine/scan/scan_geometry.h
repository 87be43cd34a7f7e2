// ScanGeometry: one scan described at scan resolution. The Scanner holds a
// requested, a saved and a working copy; the scan parameters fill the
// requested one, scan start derives the working one. Every geometry is made
// by MakeScanGeometry from a ScanWindow.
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

// What a scan's window is made of: a ScanGeometry without what follows from
// it. Fields in ScanGeometry's order, for designated initialisers.
struct ScanWindow {
    int32_t bitsPerPixel = 0;
    int32_t xDpi = 0;
    int32_t yDpi = 0;
    int32_t xStart = 0;
    int32_t yStart = 0;
    int32_t pixelsPerLine = 0;
    int32_t lineCount = 0;
    int32_t geometryFlags = 0;
    const int32_t* lineOffsets = nullptr;
    int32_t lineOffsetCount = 0;
};

// The one way a geometry is made: `window` with bytesPerLine its line's
// whole bytes (a line-art line that ends in a part-filled byte keeps its
// last pixels) and `one` 1.
constexpr ScanGeometry MakeScanGeometry(const ScanWindow& window) {
    ScanGeometry g;
    g.bitsPerPixel = window.bitsPerPixel;
    g.xDpi = window.xDpi;
    g.yDpi = window.yDpi;
    g.xStart = window.xStart;
    g.yStart = window.yStart;
    g.pixelsPerLine = window.pixelsPerLine;
    g.bytesPerLine = static_cast<int32_t>((int64_t{window.pixelsPerLine} * window.bitsPerPixel + 7) / 8);
    g.lineCount = window.lineCount;
    g.one = 1;
    g.geometryFlags = window.geometryFlags;
    g.lineOffsets = window.lineOffsets;
    g.lineOffsetCount = window.lineOffsetCount;
    return g;
}

// The window of `g`, to make a geometry that differs from it in a part.
constexpr ScanWindow WindowOf(const ScanGeometry& g) {
    return {g.bitsPerPixel, g.xDpi,          g.yDpi,         g.xStart,      g.yStart,
            g.pixelsPerLine, g.lineCount,    g.geometryFlags, g.lineOffsets, g.lineOffsetCount};
}

}  // namespace xtr::engine
