// The calibration files the library stored for this user, read with the
// library's own reader (calibration/shading_cache.*), and the sensor
// defects its finder (calibration/shading_defects.*) sees in each: the
// pixels that respond far below their neighbours to white or sit far above
// them in the dark, which every scan replaces from their neighbours. The
// exports have no way to hand these counts over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xtrscan {

struct StoredCalibration {
    const char* name = "";  // "reflective 4800 dpi", "film", ...
    uint8_t set = 0;        // the library's calibration set the file is made for
    std::string path;       // where the library keeps it (empty: no private directory)
    enum class State { Missing, Unusable, Ok } state = State::Missing;
    uint32_t pixels = 0;      // pixels of its table
    size_t defects[3] = {};   // defective pixels found, red, green, blue
};

// Every calibration set the library stores a file for (reflective up to
// 1200, 2400 and 4800 dpi, film, infrared), in that order.
std::vector<StoredCalibration> StoredCalibrations();

}  // namespace xtrscan
