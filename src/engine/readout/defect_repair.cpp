/*
 * Turns a list of defective sensor pixels into output columns and patches those columns in
 * finished scan lines. MapDefectColumns scales positions from read-out to output pixels and leaves
 * each colour's list sorted and free of duplicates. RepairDefectColumns depends on that order: it
 * walks the list for every line and stops at the first column past the line's end, while
 * Replacement searches the same list by bisection to find good neighbours.
 */
#include "engine/readout/defect_repair.h"

#include <algorithm>

namespace xtr::engine {

DefectColumns MapDefectColumns(const std::vector<uint32_t> (&readout)[3], uint32_t windowStart,
                               uint32_t readoutPixels, uint32_t outputPixels, uint32_t slotLead) {
    DefectColumns out;
    if (readoutPixels == 0 || outputPixels == 0) return out;
    for (int c = 0; c < 3; ++c) {
        auto add = [&](uint64_t at) {
            if (at >= readoutPixels) return;
            // Integer division rounds down: with 1000 read-out pixels delivered as 500 columns,
            // positions 204 and 205 both land in column 102.
            out.columns[c].push_back(static_cast<uint32_t>(at * outputPixels / readoutPixels));
        };
        for (uint32_t q : readout[c]) {
            if (q + slotLead < windowStart) continue;
            const uint64_t at = uint64_t{q} + slotLead - windowStart;
            add(at);
            // With a lead, the unshifted position is spoiled too; without one it would repeat the
            // column just added. The test against windowStart keeps the unsigned subtraction from
            // wrapping.
            if (slotLead > 0 && q >= windowStart) add(q - windowStart);
        }
        std::sort(out.columns[c].begin(), out.columns[c].end());
        out.columns[c].erase(std::unique(out.columns[c].begin(), out.columns[c].end()), out.columns[c].end());
    }
    return out;
}

namespace {

// The replacement of sample `j` from the nearest columns on either side
// that are not in `bad` (sorted); -1 when the line has none.
template <typename Get>
int64_t Replacement(uint32_t j, uint32_t pixels, const std::vector<uint32_t>& bad, Get get) {
    auto isBad = [&](uint32_t x) { return std::binary_search(bad.begin(), bad.end(), x); };
    int64_t left = -1, right = -1;
    // Testing before decrementing starts the search at j - 1, includes column 0 and does nothing
    // when j is 0.
    for (uint32_t x = j; x-- > 0;) {
        if (!isBad(x)) {
            left = x;
            break;
        }
    }
    for (uint32_t x = j + 1; x < pixels; ++x) {
        if (!isBad(x)) {
            right = x;
            break;
        }
    }
    if (left < 0 && right < 0) return -1;
    if (left < 0) return get(static_cast<uint32_t>(right));
    if (right < 0) return get(static_cast<uint32_t>(left));
    // The added 1 rounds halves up: 10 and 13 give 12.
    return (get(static_cast<uint32_t>(left)) + get(static_cast<uint32_t>(right)) + 1) / 2;
}

}  // namespace

void RepairDefectColumns(uint8_t* data, size_t bytes, uint32_t lineBytes, uint32_t pixels, int32_t bitsPerPixel,
                         const DefectColumns& defects, int greyColour) {
    if (data == nullptr || lineBytes == 0 || pixels == 0 || defects.Empty()) return;
    const int channels = bitsPerPixel >= 24 ? 3 : 1;
    const int sampleBytes = (bitsPerPixel == 16 || bitsPerPixel == 48) ? 2 : 1;
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 48)
        return;
    // Limits columns to those the line's bytes really hold: 100 bytes at 24 bits give at most 33
    // pixels.
    const uint32_t usable = bitsPerPixel == 1 ? std::min(pixels, lineBytes * 8)
                                              : std::min<uint32_t>(pixels, lineBytes / (channels * sampleBytes));
    // A trailing partial line is left untouched.
    for (size_t at = 0; at + lineBytes <= bytes; at += lineBytes) {
        uint8_t* line = data + at;
        for (int k = 0; k < channels; ++k) {
            const std::vector<uint32_t>& bad = defects.columns[channels == 3 ? k : greyColour];
            for (uint32_t j : bad) {
                if (j >= usable) break;
                if (bitsPerPixel == 1) {
                    // A line-art pixel takes its left neighbour's bit (its
                    // right one's at the line's start).
                    const uint32_t from = j > 0 ? j - 1 : std::min(j + 1, usable - 1);
                    const int bit = (line[from / 8] >> (7 - from % 8)) & 1;
                    // Bits run from the high end: column 10 is mask 0x20 of byte 1.
                    line[j / 8] = static_cast<uint8_t>((line[j / 8] & ~(0x80 >> (j % 8))) | (bit << (7 - j % 8)));
                    continue;
                }
                auto get = [&](uint32_t x) -> int64_t {
                    const uint8_t* p = line + (size_t{x} * channels + k) * sampleBytes;
                    return sampleBytes == 2 ? (p[0] | (p[1] << 8)) : p[0];
                };
                // Only good columns are read, so samples already repaired in this line never feed
                // a later mean.
                const int64_t v = Replacement(j, usable, bad, get);
                // With every usable column bad, the sample keeps its value.
                if (v < 0) continue;
                uint8_t* p = line + (size_t{j} * channels + k) * sampleBytes;
                p[0] = static_cast<uint8_t>(v);
                if (sampleBytes == 2) p[1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
}

}  // namespace xtr::engine
