// Status codes of the calibration driver, one per failing step.
#pragma once
#include "engine/status_codes.h"

namespace xtr::calibration::status {

using engine::StatusCode;

// A pass request with no calibrator attached is also reported as a failure of this step, before
// any register is written.
constexpr StatusCode kSetFeedBit = 0x9B57;             // register 0x0D bit 2
constexpr StatusCode kReflectiveOutputA = 0x9B58;
constexpr StatusCode kReflectiveHome = 0x9B59;
constexpr StatusCode kReflectiveMove = 0x9B5A;         // move to the white sheet
constexpr StatusCode kReflectiveMode = 0x9B5B;
// Values are not contiguous (0x9B5B is followed by 0x9B5F), so none can be derived by counting
// from a neighbour.
constexpr StatusCode kFilmMode = 0x9B5F;
constexpr StatusCode kFilmLamp = 0x9B60;
constexpr StatusCode kFilmOutputs = 0x9B61;
constexpr StatusCode kFilmHome = 0x9B62;
constexpr StatusCode kFilmMove = 0x9B63;               // move to the film light
constexpr StatusCode kInfraredMode = 0x9B64;
constexpr StatusCode kInfraredLamp = 0x9B65;
constexpr StatusCode kInfraredOutputs = 0x9B66;
constexpr StatusCode kInfraredHome = 0x9B67;
constexpr StatusCode kInfraredMove = 0x9B68;
constexpr StatusCode kOtherMode = 0x9B69;
constexpr StatusCode kAfe = 0x9B6C;
constexpr StatusCode kWhiteLamp = 0x9B6E;
constexpr StatusCode kWhiteOutputA = 0x9B6F;
// RunPass also reports this step when the calibration buffer cannot be allocated, even if white
// shading is switched off.
constexpr StatusCode kWhiteShading = 0x9B70;
constexpr StatusCode kReflectiveDarkLampOff = 0x9B71;
constexpr StatusCode kReflectiveDark = 0x9B72;
constexpr StatusCode kReflectiveDarkLampOn = 0x9B73;
// Film has no lamp-off step before this one because its dark level is measured with the lamp on.
constexpr StatusCode kFilmDark = 0x9B75;
constexpr StatusCode kFilmDarkLampOn = 0x9B76;
constexpr StatusCode kInfraredDarkLampOff = 0x9B77;
constexpr StatusCode kInfraredDark = 0x9B78;
constexpr StatusCode kInfraredDarkLampOn = 0x9B79;
constexpr StatusCode kOtherDarkLampOff = 0x9B7A;
constexpr StatusCode kOtherDark = 0x9B7B;
constexpr StatusCode kOtherDarkLampOn = 0x9B7C;
// Write-back runs in the order 01, 02, 1E, 9D and stops at the first failure, leaving later
// registers unwritten.
constexpr StatusCode kWriteBack01 = 0x9B7D;
constexpr StatusCode kWriteBack02 = 0x9B7E;
constexpr StatusCode kWriteBack1E = 0x9B7F;
constexpr StatusCode kWriteBack9D = 0x9B80;

}  // namespace xtr::calibration::status
