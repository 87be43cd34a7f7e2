// The conversion of a front end's tone curve into the ASIC's 256-entry gamma
// table, kept apart from the Scanner so that it can be tested alone.
#pragma once
#include <cstdint>

namespace xtr::engine {

struct AsicGammaTable {
    uint16_t entries[256] = {};
    bool lastStepFlat = false;  // the last two levels are equal
    bool topFlag = false;       // entry 255 holds the curve's top level
    bool bottomFlag = false;    // entry 0 holds the curve's bottom level
    int32_t direction = 0;      // 1 rising, -1 falling, 0 flat
};

// `levels` holds 65536 output levels (the high bytes of the curve). Entry v
// of the table is the first input position (in the curve's direction) whose
// level is v; levels the curve skips take the position of the level before.
// False, with `table` unspecified, when the curve changes direction.
[[nodiscard]] bool BuildAsicGammaTable(const uint8_t* levels, AsicGammaTable& table);

// The same from the front end's 65536-entry 16-bit curve itself (its levels
// are the samples' high bytes), without a copy of the levels.
[[nodiscard]] bool BuildAsicGammaTableFromCurve(const uint16_t* curve, AsicGammaTable& table);

}  // namespace xtr::engine
