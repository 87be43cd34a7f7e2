// The calibration as the engine sees it. The calibration is a part of its
// own (src/calibration) with its own state; the API layer builds it at load
// and attaches it to the Scanner (AttachCalibrator). The engine includes
// nothing from src/calibration and calls it only through this interface:
// the restore at a user scan's start, the film gains of a film request, and
// the calibration passes.
#pragma once
#include <cstdint>

#include "engine/status_codes.h"

namespace xtr::engine {

class Calibrator {
public:
    virtual ~Calibrator() = default;
    // AFE codes and shading memory from the stored calibration that fits a
    // user scan of `source` at `xDpi` (film and infrared also measure part
    // of it again); false when the scan must not start.
    [[nodiscard]] virtual bool RestoreForScan(int32_t source, int32_t xDpi) = 0;
    // The film exposure per colour for `gains` (line period and exposure
    // delays); false, changing nothing, for unusable gains.
    [[nodiscard]] virtual bool ApplyFilmGains(const float gains[3]) = 0;
    // One calibration pass; 0 or the failing step's code.
    [[nodiscard]] virtual StatusCode RunPass(uint16_t resolution, uint8_t source, uint8_t bits) = 0;
};

}  // namespace xtr::engine
