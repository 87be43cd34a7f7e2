// The arithmetic of scan parameters, scan start and the start-position
// search that needs no device: window rounding and line sizes of a request,
// the data-status line time, the line delays of the staggered rows, and the
// edge search in the start strip. The Scanner's operations call these.
#pragma once
#include <cstdint>

#include "engine/library_globals.h"
#include "engine/scan/scan_geometry.h"

namespace xtr::engine {

// The fixed unit of the library globals' line sizes (1/4800 inch).
constexpr int32_t kGlobalsUnit = 4800;

// 75 x 75 dpi: the window is cut to whole 100-dpi pixels and raised to a
// multiple of four of them (so 4 x 4 scanned pixels give 3 x 3 output
// pixels). Changes width and length of `p`.
void RoundWindowFor75(ScanParameter& p);

// Fills the line-size globals from the caller's record and the applied one
// (resolutions and window after the 75-dpi changes).
void ComputeLineSizes(const ScanParameter& caller, const ScanParameter& applied,
                      LibraryGlobals& g);

// Source windows (width, height) that a request must fit.
struct SourceWindows {
    uint32_t reflectiveWidth = 0, reflectiveHeight = 0;
    uint32_t positiveWidth = 0, positiveHeight = 0;
};
// 0, or 0x9701-0x9704 for a window that does not fit its source.
[[nodiscard]] uint16_t CheckScanWindow(const ScanParameter& p, const SourceWindows& w);

// The line time of GetDataStatus.
struct LineTimeInputs {
    uint8_t currentLamp = 0;
    uint32_t usbSpeed = 0;
    uint32_t currentXResolution = 0;  // of currentParameter (after 75 -> 100)
    const uint8_t* appliedParameter = nullptr;  // scanParameterCopy, 22 bytes
    const uint16_t* agDataCopy = nullptr;       // 22 words
};
[[nodiscard]] uint32_t DataStatusLineTime(const LineTimeInputs& in);

// Where the window's first line starts, in units from the window origin:
// the top the caller asked for (`applied`, the ScanParameter last applied)
// when its vertical resolution is the scan's, else `scale` x yStart. The
// line count yStart = top x yDpi / 4800 drops the part of a line by which a
// top off the resolution's grid lies below it, and the scan started up to a
// line early (19 units at 150 dpi); the carriage moves in units, so it can
// start on the exact top.
[[nodiscard]] int32_t WindowTopUnits(const ScanGeometry& r, const uint8_t* applied, int32_t scale);

// A one-channel geometry (line art, 8 or 16-bit grey) whose staggered list
// names every colour's rows (a multiple of three offsets, red rows first)
// keeps the green rows' offsets only, the rows such a scan reads; other
// lists stay as they are.
void GreyRowOffsets(ScanGeometry& g);

// Line delays of a working geometry: when it allows re-alignment, has more
// than one offset and whole-byte samples (not line art), raises pixelsPerLine to a whole number of phases,
// converts the offsets (lines at `modeDpi`) to lines at yDpi, rounding up,
// into `delays` and points lineOffsets at them. Returns delaySpread (0 when
// there is nothing to re-align). At most `capacity` offsets are used.
int32_t PrepareLineDelays(ScanGeometry& working, int32_t modeDpi, int32_t* delays,
                          int32_t capacity);

// How far, in 1/`unitDpi` inch, the first re-aligned line of a mode that
// reads the two rows of each staggered pair separately (two pixel phases)
// lies beyond the first line of a binned mode, which reads the even rows
// only: re-alignment takes its reference from the farthest row, the odd row
// of its pair. Scan start moves that much less so that both land on the same
// glass line (without it a 4800-dpi scan starts 8 lines below the window the
// caller asked for). 0 when the mode has one phase or is not re-aligned.
[[nodiscard]] int32_t StaggeredPairLead(const ScanGeometry& requested, int32_t modeDpi, int32_t unitDpi,
                                        int32_t capacity);

// Lines per device transfer of the reader thread: a hundredth of the scan
// (one line for scans of up to 100 lines), but one line when that many lines
// would fill more than 80% of the ring.
[[nodiscard]] int32_t ReaderChunkLines(int32_t totalLines, int32_t lineBytes, int32_t ringCapacity);

// Edge search in the 8-bit start strip of W x H pixels. The mean row of the
// first bright-to-dark edge down the columns, or -1 when too few columns
// show one.
[[nodiscard]] int32_t FindLeadEdgeRow(const uint8_t* image, int32_t W, int32_t H);
// The mean column of the edge along the lines below lead row Y, or -1.
[[nodiscard]] int32_t FindSideEdgeColumn(const uint8_t* image, int32_t W, int32_t H, int32_t Y);

}  // namespace xtr::engine
