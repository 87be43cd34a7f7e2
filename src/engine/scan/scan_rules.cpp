#include "engine/scan/scan_rules.h"

#include "engine/status_codes.h"

#include <algorithm>
#include <cstring>
#include <climits>

namespace xtr::engine {

void RoundWindowFor75(ScanParameter& p) {
    p.width = static_cast<uint16_t>(((p.width / 48 + 3) / 4) * 192);
    p.length = static_cast<uint16_t>(((p.length / 48 + 3) / 4) * 192);
}

namespace {

// a * b / 4800, truncated; 64-bit so that no 16-bit request overflows.
int32_t Scale(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(int64_t{a} * b / kGlobalsUnit);
}

// Whole bytes of a line: a line-art line of 1275 pixels is 160 bytes, its
// last byte part-filled (rounded down, the last pixels were lost).
int32_t Bytes(int32_t pixels, uint32_t bits) {
    return static_cast<int32_t>((int64_t{pixels} * bits + 7) / 8);
}

}  // namespace

void ComputeLineSizes(const ScanParameter& caller, const ScanParameter& applied,
                      LibraryGlobals& g) {
    const uint32_t bits = caller.bitsPerPixel;
    g.devicePixels = Scale(applied.width, applied.xResolution);
    g.deviceLines = Scale(applied.length, applied.yResolution);
    g.deviceLineBytes = Bytes(g.devicePixels, bits);
    g.outputPixels = Scale(applied.width, caller.xResolution);
    g.outputLines = Scale(caller.length, caller.yResolution);
    g.outputLineBytes = Bytes(g.outputPixels, bits);
    // From the caller's own width: in the 75-dpi case the rounded window may
    // give a wider outputLineBytes, of which each line delivers lineSize.
    g.lineSize = static_cast<uint32_t>(Bytes(Scale(caller.width, caller.xResolution), bits));
    g.outputBits = bits;
    g.outputXResolution = caller.xResolution;
    g.convert75 = applied.xResolution != caller.xResolution || applied.yResolution != caller.yResolution;
}

uint16_t CheckScanWindow(const ScanParameter& p, const SourceWindows& w) {
    const uint32_t right = uint32_t{p.left} + p.width;
    const uint32_t bottom = uint32_t{p.top} + p.length;
    if (p.sourceKind == 0) {
        if (right > w.reflectiveWidth || bottom > w.reflectiveHeight) return kStatusRequestMisfit;
    } else if (p.sourceKind == 2) {
        if (right > w.positiveWidth || bottom > w.positiveHeight) return kStatusPositiveWindow;
        if (p.top < 5075) return kStatusPositiveTop;
    }
    if (p.width < 64 || p.length < 64) return kStatusWindowTooSmall;
    return 0;
}

uint32_t DataStatusLineTime(const LineTimeInputs& in) {
    static constexpr uint32_t kResolutions[9] = {50, 100, 150, 300, 600, 1200, 2400, 4800, 9600};
    static constexpr uint32_t kReflective[9] = {3600, 4800, 3600, 3600, 3600,
                                                3600, 6900, 13800, 13800};
    static constexpr uint32_t kFilm[9] = {3600, 6750, 6750, 6750, 6750,
                                          6750, 13500, 13500, 13500};
    int i = 0;
    for (int k = 0; k < 9; ++k) {
        if (kResolutions[k] == in.currentXResolution) i = k;
    }
    const uint32_t base = (in.currentLamp & 1) ? kReflective[i] : kFilm[i];

    uint8_t applied[22] = {};
    if (in.appliedParameter != nullptr) {
        for (int k = 0; k < 22; ++k) applied[k] = in.appliedParameter[k];
    }
    const uint32_t appliedX = applied[0] | (applied[1] << 8);
    const uint32_t appliedWidth = applied[8] | (applied[9] << 8);
    const uint8_t kind = applied[12];
    const bool slowLink = in.usbSpeed != 2 && kind != 2;
    const bool low = applied[18] != 0 && appliedX <= 150;
    const bool wide = appliedWidth > 20416 || appliedX < 1200;
    int m = 0;
    if (slowLink) {
        if (i >= 4) {
            m = 3;
        } else if (i <= 2 && low) {
            m = 3 - i;
        }
    } else {
        if (i <= 2 && low) {
            m = 3 - i;
        } else if (i == 5 && wide) {
            m = 1;
        }
    }
    double f = 1.0;
    if (applied[15] != 0 && in.agDataCopy != nullptr) {
        const double g0 = in.agDataCopy[18] / 4096.0;
        const double g1 = in.agDataCopy[19] / 4096.0;
        const double g2 = in.agDataCopy[20] / 4096.0;
        f = (g0 == g1 && g1 == g2) ? g0 : std::max({g0, g1, g2}) + 1.0;
    }
    return static_cast<uint32_t>(static_cast<double>(base) * (m + 1) * f);
}

int32_t WindowTopUnits(const ScanGeometry& r, const uint8_t* applied, int32_t scale) {
    const int64_t lines = int64_t{scale} * r.yStart;
    if (applied == nullptr) return static_cast<int32_t>(lines);
    ScanParameter p;
    std::memcpy(&p, applied, sizeof p);
    if (p.yResolution != r.yDpi) return static_cast<int32_t>(lines);
    // The exact top lies at most a line below the lines' start.
    const int64_t top = p.top;
    return static_cast<int32_t>(top >= lines && top - lines < std::max<int64_t>(scale, 1) ? top : lines);
}

void GreyRowOffsets(ScanGeometry& g) {
    if ((g.bitsPerPixel != 1 && g.bitsPerPixel != 8 && g.bitsPerPixel != 16) || g.lineOffsets == nullptr) return;
    if (g.lineOffsetCount < 3 || g.lineOffsetCount % 3 != 0) return;
    const int32_t perColour = g.lineOffsetCount / 3;
    g.lineOffsets += perColour;  // red, green, blue: the green rows
    g.lineOffsetCount = perColour;
}

int32_t PrepareLineDelays(ScanGeometry& working, int32_t modeDpi, int32_t* delays,
                          int32_t capacity) {
    if (!(working.geometryFlags & kGeometryRealign) || working.lineOffsetCount <= 1 ||
        working.lineOffsets == nullptr || modeDpi <= 0 || delays == nullptr) {
        return 0;
    }
    // Line art packs eight pixels into a byte: the rows of different pixel
    // phases cannot be told apart in it, so it is not re-aligned.
    if (working.bitsPerPixel < 8) return 0;
    // More offsets than the delay table holds are not used.
    const int32_t count = std::min(working.lineOffsetCount, capacity);
    int32_t phases = count;
    if (working.bitsPerPixel >= 24) phases /= 3;
    // Two offsets in a colour mode make no whole phase: count it as one.
    if (phases < 1) phases = 1;
    working.pixelsPerLine = (working.pixelsPerLine + phases - 1) / phases * phases;
    int32_t smallest = INT32_MAX;
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Rounded up: a row's delay in scan lines is never shorter than its
        // offset on the glass.
        const int64_t d = (int64_t{working.lineOffsets[i]} * working.yDpi + modeDpi - 1) / modeDpi;
        delays[i] = static_cast<int32_t>(std::clamp<int64_t>(d, 0, INT32_MAX / 2));
        smallest = std::min(smallest, delays[i]);
        largest = std::max(largest, delays[i]);
    }
    working.lineOffsets = delays;
    working.lineOffsetCount = count;
    return largest - smallest;
}

int32_t StaggeredPairLead(const ScanGeometry& requested, int32_t modeDpi, int32_t unitDpi,
                          int32_t capacity) {
    if (!(requested.geometryFlags & kGeometryRealign) || requested.lineOffsetCount <= 1 ||
        requested.lineOffsets == nullptr || modeDpi <= 0 || unitDpi <= 0 ||
        (requested.bitsPerPixel < 8 && requested.bitsPerPixel != 1)) {
        return 0;
    }
    const int32_t count = std::min(requested.lineOffsetCount, capacity);
    const int32_t channels = requested.bitsPerPixel >= 24 ? 3 : 1;
    const int32_t phases = count / channels;
    if (phases < 2) return 0;
    // Offsets are listed channel by channel, each channel's phases together.
    // Re-alignment takes the farthest row as the line's reference; the
    // binned modes see their lines through each channel's first row, so the
    // difference between the farthest row and the first row of its channel
    // is how much later a line with phases starts.
    int64_t farthest = -1, lead = 0;
    for (int32_t c = 0; c < channels; ++c) {
        for (int32_t p = 0; p < phases; ++p) {
            const int64_t offset = requested.lineOffsets[c * phases + p];
            if (offset > farthest) {
                farthest = offset;
                lead = offset - requested.lineOffsets[c * phases];
            }
        }
    }
    // In units.
    lead = lead * unitDpi / modeDpi;
    return static_cast<int32_t>(std::clamp<int64_t>(lead, 0, INT32_MAX / 2));
}

int32_t ReaderChunkLines(int32_t totalLines, int32_t lineBytes, int32_t ringCapacity) {
    int32_t chunk = 1;
    if (totalLines > 100) chunk = totalLines / 100;
    if (static_cast<double>(chunk) * lineBytes > 0.8 * ringCapacity) chunk = 1;
    return chunk;
}

namespace {

constexpr int32_t kDarkLevel = 70;
constexpr int32_t kDarkWindow = 40;
constexpr int32_t kDarkCount = 20;   // more than this many dark
constexpr int32_t kStopDrop = 30;    // a drop above this ends the column/line
constexpr int32_t kMinimumHits = 10;
constexpr int32_t kMinimumMean = 10;

int32_t Mean(int64_t sum, int32_t hits) {
    if (hits < kMinimumHits) return -1;
    const int32_t mean = static_cast<int32_t>(sum / hits);
    return mean < kMinimumMean ? -1 : mean;
}

}  // namespace

int32_t FindLeadEdgeRow(const uint8_t* image, int32_t W, int32_t H) {
    if (image == nullptr || W <= 0 || H <= 0) return -1;
    auto pixel = [&](int32_t x, int32_t y) -> int32_t {
        return image[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
    };
    int64_t sum = 0;
    int32_t hits = 0;
    for (int32_t x = 300; x < W; ++x) {
        int32_t best = 0;
        int32_t found = 0;
        for (int32_t y = 1; y < H - 40; ++y) {
            const int32_t drop = pixel(x, y) - pixel(x, y + 1);
            if (drop > best) {
                best = drop;
                int32_t dark = 0;
                for (int32_t k = 0; k < kDarkWindow && dark <= kDarkCount; ++k) {
                    if (pixel(x, y + k) <= kDarkLevel) ++dark;
                }
                if (dark > kDarkCount) found = y;
            }
            if (best > kStopDrop) break;
        }
        if (found > 0) {
            sum += found;
            ++hits;
        }
    }
    return Mean(sum, hits);
}

int32_t FindSideEdgeColumn(const uint8_t* image, int32_t W, int32_t H, int32_t Y) {
    if (image == nullptr || W <= 0 || H <= 0 || Y < 0) return -1;
    auto pixel = [&](int32_t x, int32_t y) -> int32_t {
        return image[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
    };
    int64_t sum = 0;
    int32_t hits = 0;
    const int32_t end = std::min(Y + 45, H);
    for (int32_t y = Y + 20; y < end; ++y) {
        int32_t best = 0;
        int32_t found = 0;
        for (int32_t x = 30; x < W - 1 && x < 200; ++x) {
            const int32_t drop = pixel(x, y) - pixel(x + 1, y);
            if (drop > best) {
                best = drop;
                int32_t dark = 0;
                // A narrow image ends the dark window at its right edge.
                for (int32_t k = 0; k < kDarkWindow && x + k < W && dark <= kDarkCount; ++k) {
                    if (pixel(x + k, y) <= kDarkLevel) ++dark;
                }
                if (dark > kDarkCount) found = x;
            }
            if (best > kStopDrop) break;
        }
        if (found > 0) {
            sum += found;
            ++hits;
        }
    }
    return Mean(sum, hits);
}

}  // namespace xtr::engine
