// The AFE offset and gain codes: stored in the Scanner and written to the
// WM8196 (offset DACs 0x20-0x22, PGA gains 0x28-0x2A).
#include "engine/scanner.h"

namespace xtr::engine {

namespace {
constexpr uint8_t kAfeOffsetRegister = 0x20;
constexpr uint8_t kAfeGainRegister = 0x28;
}  // namespace

// All three codes are stored before the first write, so after a failed write the stored set is the
// requested one while the chip may have taken only part of it.
bool Scanner::SetAfeGains(uint16_t red, uint16_t green, uint16_t blue) {
    calibration_.afeGain[0] = red;
    calibration_.afeGain[1] = green;
    calibration_.afeGain[2] = blue;
    for (int c = 0; c < 3; ++c) {
        if (!WriteAfeRegister(static_cast<uint8_t>(kAfeGainRegister + c), calibration_.afeGain[c])) return false;
    }
    return true;
}

bool Scanner::SetAfeOffsets(uint16_t red, uint16_t green, uint16_t blue) {
    calibration_.afeOffset[0] = red;
    calibration_.afeOffset[1] = green;
    calibration_.afeOffset[2] = blue;
    for (int c = 0; c < 3; ++c) {
        if (!WriteAfeRegister(static_cast<uint8_t>(kAfeOffsetRegister + c), calibration_.afeOffset[c])) return false;
    }
    return true;
}

// Sends the stored codes again without changing them, offset then gain for each colour: 0x20,
// 0x28, 0x21 and so on, ending at the first failure.
bool Scanner::WriteAfeOffsetGain() {
    for (int c = 0; c < 3; ++c) {
        if (!WriteAfeRegister(static_cast<uint8_t>(kAfeOffsetRegister + c), calibration_.afeOffset[c])) return false;
        if (!WriteAfeRegister(static_cast<uint8_t>(kAfeGainRegister + c), calibration_.afeGain[c])) return false;
    }
    return true;
}

bool Scanner::SelectCalibrationSet(int32_t source) {
    const int32_t speed = settings_.SensorSpeed();
    // Speeds other than 1 and 2 all share column 2.
    const int32_t column = speed == 1 ? 0 : speed == 2 ? 1 : 2;
    if (source == kLampReflective) {
        request_.calibrationSet = static_cast<uint8_t>(0 + column);
    } else if (source == kLampFilm) {
        // Film takes sets 5 to 7, so speed 2 gives 5 + 1 = 6; sets 3 and 4 are not chosen here.
        request_.calibrationSet = static_cast<uint8_t>(5 + column);
    } else if (source == kLampInfrared) {
        request_.calibrationSet = static_cast<uint8_t>(8 + column);
    }
    // Also true for a source that matches no branch, which keeps the earlier set.
    return true;
}

}  // namespace xtr::engine
