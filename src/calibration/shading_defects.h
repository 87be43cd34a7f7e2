// Sensor defects as a shading table shows them: a pixel that responds far
// below its neighbours to white (weak or dead: its coefficient far above
// theirs, or 0 where the white did not rise above the dark) or sits far
// above them in the dark (hot: the dark smoothing keeps such outliers as
// measured). Shading cannot make such a pixel right (a dead one gives no
// signal to correct, a hot one swamps dark areas), so the read-out replaces
// it from its neighbours.
#pragma once
#include <cstdint>
#include <vector>

namespace xtr::calibration {

struct ShadingDefects {
    std::vector<uint32_t> pixels[3];  // table pixels, per colour, ascending
};

// `table`: `pixels` pixels of six words (dark, coefficient for red, green,
// blue). `phases` 2 when neighbouring pixels come from the two read-out
// registers of a staggered pair (a table at the sensor's full resolution),
// whose gains and offsets differ: each pixel is then compared with the
// pixels of its own parity only.
ShadingDefects FindShadingDefects(const uint16_t* table, uint32_t pixels, uint32_t phases);

}  // namespace xtr::calibration
