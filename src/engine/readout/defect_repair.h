// Columns of a scan that a sensor defect spoils (a dead, weak or hot
// pixel found by the calibration), per colour, and their repair in the
// delivered lines: each such sample is replaced by the mean of the nearest
// good samples of the same colour on either side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtr::engine {

struct DefectColumns {
    std::vector<uint32_t> columns[3];  // output columns per colour, ascending
    bool Empty() const { return columns[0].empty() && columns[1].empty() && columns[2].empty(); }
    void Clear() {
        for (auto& c : columns) c.clear();
    }
};

// Maps defective read-out pixels (absolute read-out pixel numbers of the
// scan's mode) to the output columns of a window whose read-out starts at
// `windowStart` and spans `readoutPixels` read-out pixels delivered as
// `outputPixels` columns. A table placed per output pixel averages the
// read-out pixels of each column, taken `slotLead` read-out pixels ahead of
// the window: the column whose table holds a defect is spoiled as well.
DefectColumns MapDefectColumns(const std::vector<uint32_t> (&readout)[3], uint32_t windowStart,
                               uint32_t readoutPixels, uint32_t outputPixels, uint32_t slotLead = 0);

// Repairs `bytes` of whole lines of `lineBytes` bytes, `pixels` pixels a
// line, at `bitsPerPixel` 1, 8, 16 (one colour: `greyColour`'s columns),
// 24 or 48 (three colours). Other depths are left alone.
void RepairDefectColumns(uint8_t* data, size_t bytes, uint32_t lineBytes, uint32_t pixels, int32_t bitsPerPixel,
                         const DefectColumns& defects, int greyColour);

}  // namespace xtr::engine
