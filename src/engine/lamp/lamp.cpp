// Lamp switching, lamp state, the transparency unit's sense line and the
// lamp's automatic switch-off timer.
#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {
constexpr uint32_t kLampOffSettleMs = 500;
constexpr uint32_t kSensePollMs = 10;
// A sense line that never reads the same twice in a row would keep
// GetFilmUnitPresence polling for ever; after this many reads (30 s of
// polling) it gives up with the later-read code.
constexpr int kSenseMaxReads = 3000;
}  // namespace

bool Scanner::SelectLamp(int32_t lamp) {
    // Re-arming the timer enable restarts the lamp's idle count.
    if (!channel_.SetRegisterBits(reg::kLampTimerEnable, 0)) return false;
    if (!channel_.SetRegisterBits(reg::kLampTimerEnable, 1)) return false;
    uint8_t readBack = 0;
    switch (lamp) {
    case kLampNone:
        if (!channel_.SetRegisterBits(reg::kLampOn, 0)) return false;
        if (!channel_.SetRegisterBits(reg::kInfraredLamp, 0)) return false;
        platform::SleepMs(kLampOffSettleMs);
        return true;
    case kLampReflective:
        // Select 0 (reflective) and on 1 in one write of bits 5..4.
        if (!channel_.SetRegisterBits(reg::kLampSelect, reg::kLampSelectReflective)) return false;
        if (!channel_.ReadRegister(reg::kLampSelect.reg, readBack)) return false;
        return device::FieldValue(readBack, reg::kLampSelect) == reg::kLampSelectReflective;
    case kLampFilm:
        if (!channel_.SetRegisterBits(reg::kLampSelect, reg::kLampSelectFilm)) return false;
        if (!channel_.ReadRegister(reg::kLampSelect.reg, readBack)) return false;
        return device::FieldValue(readBack, reg::kLampSelect) == reg::kLampSelectFilm;
    case kLampInfrared:
        if (!channel_.SetRegisterBits(reg::kInfraredLamp, 1)) return false;
        if (!channel_.SetRegisterBits(reg::kLampOn, 0)) return false;
        return true;
    default:
        return true;  // no such lamp: nothing more is written
    }
}

StatusCode Scanner::GetLampState(int32_t& lamp) {
    uint8_t select = 0;
    uint8_t status = 0;
    if (!channel_.ReadRegister(reg::kLampSelect.reg, select)) return kStatusLampReadSelect;
    if (!channel_.ReadRegister(reg::kStatus, status)) return kStatusLampReadStatus;
    switch (device::FieldValue(select, reg::kLampSelect)) {
    case reg::kLampSelectReflective: lamp = kLampReflective; break;
    case reg::kLampSelectFilm: lamp = kLampFilm; break;
    // 00 is no lamp. 10 (film selected, lamp off) names no lit lamp either:
    // answering 0 makes the callers switch the lamp they want on again
    // instead of reading an unset value.
    default: lamp = kLampNone; break;
    }
    if (device::FieldValue(status, reg::kLampLit) == 0) lamp = kLampNone;
    return kStatusOk;
}

bool Scanner::ReadFilmUnitSense(int32_t& attached) {
    uint8_t sense = 0;
    if (!channel_.ReadRegister(reg::kSense, sense)) return false;
    attached = device::FieldValue(sense, reg::kFilmUnitAbsent) == 0 ? 1 : 0;
    return true;
}

StatusCode Scanner::GetFilmUnitPresence(int32_t& attached) {
    int32_t previous = 0;
    if (!ReadFilmUnitSense(previous)) return kStatusFilmSenseFirst;
    for (int reads = 1; reads < kSenseMaxReads; ++reads) {
        platform::SleepMs(kSensePollMs);
        int32_t latest = 0;
        if (!ReadFilmUnitSense(latest)) return kStatusFilmSenseLater;
        if (latest == previous) {
            attached = latest;
            return kStatusOk;
        }
        previous = latest;
    }
    return kStatusFilmSenseLater;
}

bool Scanner::KeepLampTimer(uint8_t minutes) {
    lamp_.lampTimer = minutes;
    return SetLampTimer(minutes);
}

bool Scanner::SetLampTimer(uint32_t value) {
    if (!channel_.SetRegisterBits(reg::kLampTimerEnable, 0)) return false;
    if (value >= 255) return true;  // the timer stays off
    // The count field holds 0..15; larger values are scaled down by 2^scale.
    uint32_t count = 0;
    uint32_t scale = 0;
    if (value < 15) {
        count = value;
    } else if (value <= 30) {
        count = value / 2;
        scale = 1;
    } else if (value <= 62) {
        count = value / 4;
        scale = 2;
    }  // 63..254: count 0, scale 0, with the timer enabled
    if (!channel_.SetRegisterBits(reg::kLampTimerCount, count)) return false;
    if (!channel_.SetRegisterBits(reg::kLampTimerScale, scale)) return false;
    if (!channel_.SetRegisterBits(reg::kLampTimerEnable, 1)) return false;
    return true;
}

}  // namespace xtr::engine
