// The AFE's gain law, the one place it is written: a PGA gain code gives an
// analog gain of 208 / (283 - code). In the precision of the caller (the
// restore reports its factors in float, the passes work in double).
#pragma once

namespace xtr::calibration {

// The gain of `code`.
template <typename T>
constexpr T GainOfCode(T code) {
    return T(208) / (T(283) - code);
}

// The code, unrounded, whose gain is `gain`: the inverse of GainOfCode.
// Callers round it their way and keep it inside the AFE's range.
template <typename T>
constexpr T CodeOfGain(T gain) {
    return T(283) - T(208) / gain;
}

}  // namespace xtr::calibration
