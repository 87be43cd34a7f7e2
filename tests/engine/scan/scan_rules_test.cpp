/*
 * Checks the arithmetic and image searches behind a scan against hand-worked numbers, without
 * opening a scanner. Larger sets of inputs stand in tables of named cases, and the name is printed
 * with a failure, so a new case needs only a row. Some functions under test write into the
 * structure they are given, which is why inputs are set up first and the same structure is read
 * after the call. The edge searches run on small drawn images, and the row found by the lead
 * search is an input of the side search. Window measures are in 1/4800 inch, so pixels are units x
 * dpi / 4800.
 */
#include "engine/scan/scan_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace xtr::engine {
namespace {

// Fields not named here stay zero from the value initialisation: the window starts at 0, 0, the
// source kind is 0 (reflective) and the options are off. Tests that need something else set it
// afterwards.
ScanParameter Request(uint16_t x, uint16_t y, uint16_t width, uint16_t length, uint8_t bits) {
    ScanParameter p{};
    p.xResolution = x;
    p.yResolution = y;
    p.width = width;
    p.length = length;
    p.bitsPerPixel = bits;
    return p;
}

// The device side follows the applied request and the output side the caller's 75 dpi. 960 units
// give 960 x 100 / 4800 = 20 device pixels, but 960 x 75 / 4800 = 15 output pixels, at three bytes
// each for 24 bits. The caller's own 1000 units give 15.6, cut to 15, so both routes agree on 45
// bytes.
TEST(LineSizes, SeventyFiveDpiScansAtOneHundredOnARoundedWindow) {
    const ScanParameter caller = Request(75, 75, 1000, 1000, 24);
    ScanParameter applied = caller;
    applied.xResolution = applied.yResolution = 100;
    RoundWindowFor75(applied);
    EXPECT_EQ(applied.width, 960);  // ((1000 / 48 + 3) / 4) x 192
    EXPECT_EQ(applied.length, 960);
    LibraryGlobals g;
    ComputeLineSizes(caller, applied, g);
    EXPECT_EQ(g.devicePixels, 20);
    EXPECT_EQ(g.deviceLines, 20);
    EXPECT_EQ(g.deviceLineBytes, 60);
    EXPECT_EQ(g.outputPixels, 15);
    EXPECT_EQ(g.outputLineBytes, 45);
    EXPECT_EQ(g.outputLines, 15);  // from the caller's own length
    EXPECT_EQ(g.lineSize, 45u);    // from the caller's own width
    EXPECT_EQ(g.outputBits, 24u);
    EXPECT_EQ(g.outputXResolution, 75);
}

// The same request is passed as caller and applied, as no resolution is replaced. At 4800 dpi one
// unit is one pixel, so the sizes equal the window.
TEST(LineSizes, OtherRequestsHaveEqualDeviceAndOutputLines) {
    const ScanParameter p = Request(4800, 4800, 40832, 65535, 48);
    LibraryGlobals g;
    ComputeLineSizes(p, p, g);
    EXPECT_EQ(g.devicePixels, 40832);
    // 244992 bytes, more than 16 bits hold, so a line size narrowed to the width's own type would
    // fail here.
    EXPECT_EQ(g.deviceLineBytes, 40832 * 6);
    EXPECT_EQ(g.outputLineBytes, g.deviceLineBytes);
    EXPECT_EQ(g.lineSize, static_cast<uint32_t>(g.deviceLineBytes));
    EXPECT_EQ(g.outputLines, 65535);
    // Line art packs eight pixels into a byte; a last part-filled byte is
    // part of the line (300 pixels: 38 bytes, not 37 with 4 pixels lost).
    const ScanParameter art = Request(300, 300, 4800, 4800, 1);
    ComputeLineSizes(art, art, g);
    EXPECT_EQ(g.lineSize, (300u + 7) / 8);
}

struct WindowCase {
    const char* name;
    uint8_t kind;
    uint16_t left, top, width, length;
    uint16_t expected;
};

TEST(ScanWindow, ChecksTheWindowOfItsSource) {
    // The first pair of limits is for reflective scans, the second for film. Length 50100 is what
    // refuses the film case at top 50000: 50000 + 1000 = 51000 is over it, though still inside the
    // reflective 56128.
    const SourceWindows w{40832, 56128, 40832, 50100};
    // A window is judged by its far edge, start plus size: 1 + 40832 is one unit over the width,
    // and 100 + 56100 = 56200 is over the length. The minimum of 64 units is inclusive and holds
    // for unknown kinds too, whose position is otherwise not limited.
    const WindowCase cases[] = {
        {"reflective, whole glass", 0, 0, 0, 40832, 56128, 0},
        {"reflective, one unit too wide", 0, 1, 0, 40832, 100, XTR_STATUS_REQUEST_MISFIT},
        {"reflective, too long", 0, 0, 100, 100, 56100, XTR_STATUS_REQUEST_MISFIT},
        {"too narrow", 0, 0, 0, 63, 100, XTR_STATUS_WINDOW_TOO_SMALL},
        {"too short", 0, 0, 0, 100, 63, XTR_STATUS_WINDOW_TOO_SMALL},
        {"transparency with checks, top 5074", 2, 0, 5074, 1000, 1000, XTR_STATUS_POSITIVE_TOP},
        {"transparency with checks, top 5075", 2, 0, 5075, 1000, 1000, 0},
        {"transparency with checks, beyond the film window", 2, 0, 50000, 1000, 1000, XTR_STATUS_POSITIVE_WINDOW},
        {"transparency without checks: only the minimum", 1, 60000, 60000, 5000, 5000, 0},
        {"transparency without checks, too small", 1, 0, 0, 64, 63, XTR_STATUS_WINDOW_TOO_SMALL},
        {"an unknown kind: only the minimum", 7, 60000, 60000, 64, 64, 0},
    };
    for (const auto& c : cases) {
        ScanParameter p = Request(300, 300, c.width, c.length, 24);
        p.sourceKind = c.kind;
        p.left = c.left;
        p.top = c.top;
        EXPECT_EQ(CheckScanWindow(p, w), c.expected) << c.name;
    }
}

struct LineTimeCase {
    const char* name;
    uint8_t lamp;
    uint32_t usb;
    uint16_t currentX;   // after the 75 -> 100 change
    uint16_t appliedX;
    uint16_t width;
    uint8_t kind, option15, option18;
    // Gains in which 0x1000 stands for 1. Equal gains of 0x1000 leave 6750 as it is; with a
    // largest gain of 0x2000 the unequal case gives 6750 x (2 + 1) = 20250.
    uint16_t ag[3];
    uint32_t expected;
};

TEST(DataStatusLineTime, FollowsLampResolutionLinkAndOptions) {
    const LineTimeCase cases[] = {
        {"75 dpi reflective, USB 2.0: the 100-dpi time", 1, 2, 100, 100, 960, 0, 0, 0, {}, 4800},
        {"reflective 4800 dpi, USB 1.1", 1, 1, 4800, 4800, 4800, 0, 0, 0, {}, 55200},
        {"film 1200 dpi wide, USB 2.0", 4, 2, 1200, 1200, 30000, 1, 0, 0, {}, 13500},
        {"film 1200 dpi narrow, USB 2.0", 4, 2, 1200, 1200, 9600, 1, 0, 0, {}, 6750},
        {"reflective 100 dpi low option", 1, 2, 100, 100, 4800, 0, 0, 1, {}, 14400},
        {"slow link film with checks: no slow-link factor", 4, 1, 600, 600, 4800, 2, 0, 0, {}, 6750},
        {"an unlisted resolution counts as index 0", 1, 2, 200, 200, 4800, 0, 0, 0, {}, 3600},
        {"film gains all equal", 4, 2, 300, 300, 4800, 1, 1, 0, {0x1000, 0x1000, 0x1000}, 6750},
        {"film gains unequal: largest + 1", 4, 2, 300, 300, 4800, 1, 1, 0, {0x1000, 0x2000, 0x1800}, 20250},
    };
    for (const auto& c : cases) {
        // The applied request is handed over as raw bytes, so these positions must match the
        // layout the function reads: 16-bit values low byte first at 0 (resolution) and 8 (width),
        // then single bytes for the source kind and the two options.
        uint8_t applied[22] = {};
        applied[0] = static_cast<uint8_t>(c.appliedX);
        applied[1] = static_cast<uint8_t>(c.appliedX >> 8);
        applied[8] = static_cast<uint8_t>(c.width);
        applied[9] = static_cast<uint8_t>(c.width >> 8);
        applied[12] = c.kind;
        applied[15] = c.option15;
        applied[18] = c.option18;
        uint16_t ag[22] = {};
        // The film gains are words 18 to 20 of the record; the other words stay zero.
        for (int i = 0; i < 3; ++i) ag[18 + i] = c.ag[i];
        LineTimeInputs in{c.lamp, c.usb, c.currentX, applied, ag};
        EXPECT_EQ(DataStatusLineTime(in), c.expected) << c.name;
    }
}

struct ScanDelayCase {
    const char* name;
    int32_t bits, yDpi, modeDpi, pixels;
    std::vector<int32_t> offsets;
    std::vector<int32_t> delays;
    int32_t spread;
    int32_t pixelsAfter;
};

// Each delay is offset x scan dpi / mode dpi, rounded up: 104 x 100 / 4800 = 2.17 becomes 3, while
// 96 gives exactly 2. The result returned is the largest delay less the smallest. With two offsets
// per channel an odd pixel count is raised to even (4801 to 4802, 7 to 8); with one per colour 301
// stays odd.
TEST(LineDelays, ConvertOffsetsToScanLinesRoundingUp) {
    const ScanDelayCase cases[] = {
        {"colour 4800", 24, 4800, 4800, 4801, {192, 200, 96, 104, 0, 8}, {192, 200, 96, 104, 0, 8}, 200, 4802},
        {"colour 2400", 48, 2400, 2400, 301, {96, 48, 0}, {96, 48, 0}, 96, 301},
        {"colour 300 in a 1200 mode", 24, 300, 1200, 100, {48, 24, 0}, {12, 6, 0}, 12, 100},
        {"grey 4800", 8, 4800, 4800, 7, {96, 104}, {96, 104}, 8, 8},
        {"a fraction of a line rounds up", 8, 100, 4800, 10, {96, 104}, {2, 3}, 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanGeometry g;
        g.bitsPerPixel = c.bits;
        g.yDpi = c.yDpi;
        g.pixelsPerLine = c.pixels;
        g.geometryFlags = kGeometryRealign;
        g.lineOffsets = c.offsets.data();
        g.lineOffsetCount = static_cast<int32_t>(c.offsets.size());
        int32_t delays[12] = {};
        EXPECT_EQ(PrepareLineDelays(g, c.modeDpi, delays, 12), c.spread);
        EXPECT_EQ(g.pixelsPerLine, c.pixelsAfter);
        // The geometry now points at the caller's delay buffer instead of the mode's table, so
        // that buffer must live as long as the geometry is used.
        EXPECT_EQ(g.lineOffsets, delays);
        EXPECT_EQ(std::vector<int32_t>(delays, delays + c.delays.size()), c.delays);
    }
}

// In each of these cases the result is 0 and the geometry keeps its own offset table, so a caller
// must not expect the delay buffer to be filled.
TEST(LineDelays, NothingToRealignWithoutTheFlagOrWithOneOffset) {
    const std::vector<int32_t> one = {48};
    const std::vector<int32_t> colour = {96, 48, 0};
    int32_t delays[12] = {};
    ScanGeometry g;
    g.bitsPerPixel = 8;
    g.yDpi = 2400;
    g.pixelsPerLine = 11;
    g.geometryFlags = kGeometryRealign;
    g.lineOffsets = one.data();
    g.lineOffsetCount = 1;
    EXPECT_EQ(PrepareLineDelays(g, 2400, delays, 12), 0);
    g.geometryFlags = 0;
    g.lineOffsets = colour.data();
    g.lineOffsetCount = 3;
    EXPECT_EQ(PrepareLineDelays(g, 2400, delays, 12), 0);
    EXPECT_EQ(g.pixelsPerLine, 11);
    EXPECT_EQ(g.lineOffsets, colour.data());
    // Line art: its bytes hold pixels of every phase.
    g.geometryFlags = kGeometryRealign;
    // The flag is set again and three offsets remain, which leaves the depth of 1 as the sole
    // reason for the 0.
    g.bitsPerPixel = 1;
    EXPECT_EQ(PrepareLineDelays(g, 2400, delays, 12), 0);
    EXPECT_EQ(g.lineOffsets, colour.data());
}

// A mode that reads each staggered pair's rows separately starts its image at
// the pair's farther row; the binned modes see the even row.
TEST(StaggeredPair, LeadIsThePairSpacingInUnits) {
    // The lead is the widest gap inside a pair, scaled to 4800 units per inch: 52 - 48 = 4 in a
    // 2400 mode gives 8. Gaps of 20, 4 and 8 give 20. Three offsets for three colours form no
    // pairs, hence 0.
    struct Case {
        const char* name;
        int32_t bits, modeDpi, flags;
        std::vector<int32_t> offsets;
        int32_t lead;
    } const cases[] = {
        {"colour pairs at 4800", 24, 4800, kGeometryRealign, {192, 200, 96, 104, 0, 8}, 8},
        {"48-bit colour pairs", 48, 4800, kGeometryRealign, {192, 200, 96, 104, 0, 8}, 8},
        {"grey pair at 4800", 8, 4800, kGeometryRealign, {96, 104}, 8},
        {"pairs listed in a 2400 mode count double in units", 16, 2400, kGeometryRealign, {48, 52}, 8},
        {"uneven pairs take the farthest channel's", 24, 4800, kGeometryRealign, {192, 212, 96, 100, 0, 8}, 20},
        {"one phase per colour", 24, 2400, kGeometryRealign, {96, 48, 0}, 0},
        {"one grey offset", 8, 2400, kGeometryRealign, {48}, 0},
        {"not re-aligned", 24, 4800, 0, {192, 200, 96, 104, 0, 8}, 0},
        {"line art (read as re-aligned grey)", 1, 4800, kGeometryRealign, {96, 104}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanGeometry g;
        g.bitsPerPixel = c.bits;
        g.geometryFlags = c.flags;
        g.lineOffsets = c.offsets.data();
        g.lineOffsetCount = static_cast<int32_t>(c.offsets.size());
        EXPECT_EQ(StaggeredPairLead(g, c.modeDpi, 4800, 12), c.lead);
    }
}

TEST(ReaderChunk, AHundredthOfTheScanUnlessItWouldCrowdTheRing) {
    EXPECT_EQ(ReaderChunkLines(100, 30000, 0x200000), 1);
    // 250 / 100 = 2.5 is cut to 2, not rounded.
    EXPECT_EQ(ReaderChunkLines(250, 30000, 0x200000), 2);
    EXPECT_EQ(ReaderChunkLines(5600, 300, 0x200000), 56);
    // 100 x 30000 bytes exceed 80% of the 2 MiB ring: one line at a time.
    EXPECT_EQ(ReaderChunkLines(10000, 30000, 0x200000), 1);
    EXPECT_EQ(ReaderChunkLines(10000, 16777, 0x200000), 100);  // 1677700 bytes just fit
    // 80% of the ring is 1677721.6 bytes; 100 x 16778 = 1677800 is just over, so the chunk falls
    // to a single line rather than to a smaller share.
    EXPECT_EQ(ReaderChunkLines(10000, 16778, 0x200000), 1);
}

// The start strip: bright (200) glass, a dark mark whose top edge lies
// below row `leadRow` and whose left edge lies right of column `sideColumn`.
std::vector<uint8_t> Strip(int32_t W, int32_t H, int32_t leadRow, int32_t sideColumn) {
    // Pixels lie row by row, so column x of row y is at y * W + x. Dark starts one past `leadRow`
    // and `sideColumn`, which makes those two the last bright row and column, the values the
    // searches report.
    std::vector<uint8_t> image(static_cast<size_t>(W * H), 200);
    for (int32_t y = leadRow + 1; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            if (x > sideColumn) image[static_cast<size_t>(y * W + x)] = 20;
        }
    }
    return image;
}

TEST(EdgeSearch, FindsTheMarkOfTheStartStrip) {
    const int32_t W = 2552, H = 125;
    const auto image = Strip(W, H, 58, 110);
    // The lead row has to be found first, since the side search takes it to know where the mark
    // lies.
    const int32_t Y = FindLeadEdgeRow(image.data(), W, H);
    EXPECT_EQ(Y, 58);
    EXPECT_EQ(FindSideEdgeColumn(image.data(), W, H, Y), 110);
}

TEST(EdgeSearch, FailsWithoutEnoughEdges) {
    const int32_t W = 2552, H = 125;
    // Only 9 columns show the edge.
    std::vector<uint8_t> image(static_cast<size_t>(W * H), 200);
    // The edge is at row 58 as in the strip that succeeds, so the failure comes from the number of
    // columns alone.
    for (int32_t y = 59; y < H; ++y) {
        for (int32_t x = 300; x < 309; ++x) image[static_cast<size_t>(y * W + x)] = 20;
    }
    EXPECT_EQ(FindLeadEdgeRow(image.data(), W, H), -1);
    // An edge at row 9 is found by enough columns, but its mean is below 10.
    const auto high = Strip(W, H, 9, 110);
    EXPECT_EQ(FindLeadEdgeRow(high.data(), W, H), -1);
    // Below row H - 41 nothing is searched: an edge at row 90 is not seen.
    const auto low = Strip(W, H, 90, 110);
    // The last row searched is 125 - 41 = 84, which leaves room for the 40 rows looked at below a
    // candidate.
    EXPECT_EQ(FindLeadEdgeRow(low.data(), W, H), -1);
}

TEST(EdgeSearch, AThinDarkLineBeforeTheEdgeEndsTheColumnWithoutAHit) {
    const int32_t W = 2552, H = 125;
    auto image = Strip(W, H, 58, 110);
    // A dark line three rows high at rows 20-22 in columns 300-2000: its
    // drop exceeds 30 before 21 of the next 40 pixels are dark.
    for (int32_t y = 20; y < 23; ++y) {
        // Stopping at column 2000 leaves 552 columns, 2000 to 2551, with an undisturbed edge,
        // enough for a result.
        for (int32_t x = 300; x < 2000; ++x) image[static_cast<size_t>(y * W + x)] = 10;
    }
    // Only the columns right of the line still give hits at row 58.
    EXPECT_EQ(FindLeadEdgeRow(image.data(), W, H), 58);
    for (int32_t y = 20; y < 23; ++y) {
        // Extends the line to the right border. Columns 111 to 299 still show a plain edge at row
        // 58, yet they do not yield a result.
        for (int32_t x = 2000; x < W; ++x) image[static_cast<size_t>(y * W + x)] = 10;
    }
    EXPECT_EQ(FindLeadEdgeRow(image.data(), W, H), -1);
}

TEST(EdgeSearch, ANarrowImageEndsTheDarkWindowAtItsEdge) {
    // 160 columns: the side search reaches column 158 and looks 40 pixels
    // to the right of each candidate without reading past the line.
    const int32_t W = 160, H = 125;
    const auto image = Strip(W, H, 58, 120);
    // Row 58 is given directly, so this does not depend on the lead search. Right of column 120
    // only 39 columns remain, 121 to 159, one short of the full 40, and they must still be enough
    // to accept the edge.
    EXPECT_EQ(FindSideEdgeColumn(image.data(), W, H, 58), 120);
}

}  // namespace
}  // namespace xtr::engine
