#include "engine/readout/gamma_table.h"

#include <cstring>

namespace xtr::engine {

namespace {

constexpr uint32_t kCurveLength = 65536;

// The curve's levels as bytes (the high bytes of the curve, already taken).
struct ByteLevels {
    const uint8_t* levels;
    uint8_t operator[](uint32_t i) const { return levels[i]; }
    // The first position from `i` on whose level differs from level i, or
    // kCurveLength. A curve is made of at most 256 runs of one level, so the
    // search compares eight levels at a time and looks at single levels only
    // in the word where the run ends.
    uint32_t RunEnd(uint32_t i) const {
        const uint8_t level = levels[i];
        const uint64_t same = 0x0101010101010101ull * level;
        ++i;
        while (i + 8 <= kCurveLength) {
            uint64_t word;
            std::memcpy(&word, levels + i, sizeof word);
            if (word != same) break;
            i += 8;
        }
        while (i < kCurveLength && levels[i] == level) ++i;
        return i;
    }
};

// The front end's 16-bit curve, whose level at an input is the sample's
// high byte: four samples compared at a time.
struct CurveLevels {
    const uint16_t* curve;
    uint8_t operator[](uint32_t i) const { return static_cast<uint8_t>(curve[i] >> 8); }
    uint32_t RunEnd(uint32_t i) const {
        const uint8_t level = (*this)[i];
        // The high byte of each 16-bit lane, whatever the byte order.
        constexpr uint64_t kHigh = 0xFF00FF00FF00FF00ull;
        const uint64_t same = 0x0100010001000100ull * level;
        ++i;
        while (i + 4 <= kCurveLength) {
            uint64_t word;
            std::memcpy(&word, curve + i, sizeof word);
            if ((word & kHigh) != same) break;
            i += 4;
        }
        while (i < kCurveLength && (*this)[i] == level) ++i;
        return i;
    }
};

template <typename Levels>
bool BuildTable(const Levels& levels, AsicGammaTable& table) {
    // The curve as its runs of one level, in input order: run k covers the
    // inputs from start[k] up to start[k + 1] - 1 (the last up to the end).
    // A monotonic curve has at most 256 runs; the direction check refuses a
    // curve before it could have more.
    uint32_t start[257];
    uint32_t runs = 0;
    int32_t direction = 0;
    for (uint32_t i = 0; i < kCurveLength; i = levels.RunEnd(i)) {
        if (runs > 0) {
            const int32_t d = levels[i] > levels[start[runs - 1]] ? 1 : -1;
            if (direction != 0 && d != direction) return false;  // not monotonic
            direction = d;
        }
        start[runs++] = i;
    }
    table = AsicGammaTable{};
    table.direction = direction;
    // The last step is flat unless the last input begins a run of its own.
    table.lastStepFlat = start[runs - 1] != kCurveLength - 1;
    uint16_t* T = table.entries;
    const uint32_t first = levels[0];
    const uint32_t last = levels[kCurveLength - 1];
    if (direction == 1) {
        if (first != 0) {
            table.bottomFlag = true;
            T[0] = static_cast<uint16_t>(first);
            for (uint32_t v = 1; v < first; ++v) T[v] = 0;
        }
        if (last != 255) {
            table.topFlag = true;
            T[255] = static_cast<uint16_t>(last);
            for (uint32_t v = last + 1; v < 255; ++v) T[v] = 0xFFFF;
        }
    } else {
        if (last != 0) {
            table.bottomFlag = true;
            T[0] = static_cast<uint16_t>(last);
            for (uint32_t v = 1; v < last; ++v) T[v] = 0xFFFF;
        }
        if (first != 255) {
            table.topFlag = true;
            T[255] = static_cast<uint16_t>(first);
            for (uint32_t v = first + 1; v < 255; ++v) T[v] = 0;
        }
    }
    // Thresholds, visiting the runs in the curve's direction (a flat curve
    // from the end, like a falling one): a rising curve reaches a level at
    // the start of its run, a falling one at the run's last input. Levels
    // the curve skips take the position of the level before.
    const auto position = [&](uint32_t k) -> uint16_t {
        const uint32_t end = k + 1 < runs ? start[k + 1] - 1 : kCurveLength - 1;
        return static_cast<uint16_t>(direction == 1 ? start[k] : end);
    };
    for (uint32_t n = 0; n < runs; ++n) {
        const uint32_t k = direction == 1 ? n : runs - 1 - n;
        const uint32_t level = levels[start[k]];
        T[level] = position(k);
        if (n == 0) continue;
        const uint32_t before = direction == 1 ? k - 1 : k + 1;
        const uint32_t prev = levels[start[before]];
        for (uint32_t v = prev + 1; v < level; ++v) T[v] = position(before);
    }
    return true;
}

}  // namespace

bool BuildAsicGammaTable(const uint8_t* levels, AsicGammaTable& table) {
    return levels != nullptr && BuildTable(ByteLevels{levels}, table);
}

bool BuildAsicGammaTableFromCurve(const uint16_t* curve, AsicGammaTable& table) {
    return curve != nullptr && BuildTable(CurveLevels{curve}, table);
}

}  // namespace xtr::engine
