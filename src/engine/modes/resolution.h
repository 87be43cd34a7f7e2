// The line-select table's resolutions. (The profile's per-resolution lists
// are indexed through ProfileSettings::ResolutionIndex.)
#pragma once
#include <cstddef>
#include <cstdint>

namespace xtr::engine {

// Columns of the line-select table.
constexpr int32_t kLineSelectResolutions[9] = {50, 100, 150, 300, 600, 1200, 2400, 4800, 9600};
constexpr size_t kLineSelectCount = 9;

// Position of `dpi` in the line-select table, with the same rounding up to
// the next listed resolution (and 9600 for anything larger).
constexpr size_t LineSelectIndex(int32_t dpi) {
    for (size_t i = 0; i < kLineSelectCount; ++i) {
        if (kLineSelectResolutions[i] >= dpi) return i;
    }
    return kLineSelectCount - 1;
}

static_assert(LineSelectIndex(50) == 0 && LineSelectIndex(4800) == 7 && LineSelectIndex(75) == 1);

}  // namespace xtr::engine
