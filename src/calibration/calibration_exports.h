// The bodies of the calibration exports, run inside the export's call frame.
#pragma once
#include <cstdint>

#include "engine/library_globals.h"
#include "engine/scanner.h"

namespace xtr::calibration {

// DoCalibration(type, kind): the passes of the request, in order; 0 when
// all succeeded (or there were none), else the failing pass's code.
// `ranPass` tells whether any pass ran.
[[nodiscard]] engine::StatusCode DoCalibrationBody(engine::Scanner& scanner,
                                                   const engine::LibraryGlobals& globals,
                                                   uint8_t type, uint8_t kind, bool& ranPass);

// The resolution of a kind-3 reflective pass: the request's horizontal
// resolution rounded up to a multiple of 600.
uint16_t RoundUpTo600(uint16_t resolution);

}  // namespace xtr::calibration
