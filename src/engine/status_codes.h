// The engine's status codes, one constant per row of the table in
// `include/xtrb5152_status.h` (kStatusOk, kStatusBringUpPowerOn, ...).
//
// The engine's convention: register-level and device-level operations answer
// bool (as the channel and the transport do); a sequence that an export runs
// answers a `StatusCode`, 0 for success, otherwise the failing step's code
// from the table, which the export stores for GetScannerStatus.
#pragma once
#include <cstdint>

#include "xtrb5152_status.h"

namespace xtr::engine {

using StatusCode = uint16_t;

#define XTR_ENGINE_STATUS_CONSTANT(name, constant, value, text) inline constexpr StatusCode kStatus##name = value;
XTR_STATUS_CODES(XTR_ENGINE_STATUS_CONSTANT)
#undef XTR_ENGINE_STATUS_CONSTANT

// The sentence for a code (a table lookup; "unknown status" for others).
inline const char* StatusText(StatusCode code) { return XtrStatusText(code); }

}  // namespace xtr::engine
