// Motor control: carriage moves from an acceleration table, home, waits,
// motor currents, output lines and the scan's feed table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/scanner.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {
constexpr uint16_t kMotorTableBase = 0x4000;
constexpr uint16_t kMotorTableStride = 0x800;
constexpr uint32_t kHomePollMs = 10;
// Caps of the limited feed (option 0x80) and of slow film moves, in periods
// before the step and time factors.
constexpr int32_t kLowResolutionCap = 1500;
constexpr int32_t kSlowMoveCap = 3248;
// The feed-length registers hold 24 bits.
constexpr int64_t kMaxFeed = 0xFFFFFF;

// Table multiplier 2^(0x9D bits 3..2).
int32_t TableMultiplier(const uint8_t* shadow) { return 1 << device::FieldValue(shadow[reg::kTableMultiplier.reg], reg::kTableMultiplier); }

}  // namespace

MotorTable Scanner::CurveTable(profile::ModeKey curve, int32_t entries, bool feedCurve) const {
    // A curve is "gamma, min pps, def pps, max pps". The scans' feed curve
    // takes its first three values as min, def and max instead.
    const int first = feedCurve ? 0 : 1;
    return MotorTable(entries, settings_.MotorCurve(curve, 0), settings_.MotorCurve(curve, first),
                      settings_.MotorCurve(curve, first + 1), settings_.MotorCurve(curve, first + 2));
}

void Scanner::DumpMotorTable(const char* fileName, int32_t headerValue, const uint16_t* periods,
                             int32_t count) const {
    if (settings_.InitValue(profile::InitKey::SaveRawData, 0) != 1) return;
    // Never through a link: the current directory may be one where another
    // user can plant a link to a file of ours.
    std::FILE* file = platform::CreateOwnFile(fileName);
    if (file == nullptr) return;  // no dump when the file cannot be created
    std::fprintf(file, "%d\t pps \t Table \n", static_cast<int>(headerValue));
    for (int32_t i = 0; i < count; ++i) {
        const long period = periods[i];  // at least 1: tables are clamped
        std::fprintf(file, "%d \t %ld\t%ld\n", static_cast<int>(i), 1000000000L / (period * 300L),
                     period);
    }
    std::fclose(file);
}

void Scanner::StartMoveTimer(uint32_t durationMs) {
    motion_.moveTimer.start = platform::TickCount();
    motion_.moveTimer.duration = durationMs;
    motion_.moveTimer.state = 2;
}

bool Scanner::TimerExpired() {
    if (motion_.moveTimer.state == 2 && platform::TickCount() - motion_.moveTimer.start > motion_.moveTimer.duration)
        motion_.moveTimer.state = 3;
    return motion_.moveTimer.state == 3;
}

bool Scanner::IsMotorBusy(bool& busy) {
    uint8_t status = 0;
    if (!channel_.ReadRegister(reg::kStatus, status)) return false;
    busy = device::FieldValue(status, reg::kMotorBusy) != 0;
    return true;
}

bool Scanner::IsAtHome(bool& home) {
    uint8_t status = 0;
    if (!channel_.ReadRegister(reg::kStatus, status)) return false;
    home = device::FieldValue(status, reg::kAtHome) != 0;
    return true;
}

bool Scanner::WaitMotorStop() {
    StartMoveTimer(kMotorTimeoutMs);
    // Polled without sleeping: each read takes a transfer's time.
    for (;;) {
        bool busy = true;
        if (!IsMotorBusy(busy)) return false;
        if (!busy) return true;
        if (TimerExpired()) return false;
    }
}

bool Scanner::WaitForHome(uint32_t timeoutMs) {
    const uint32_t start = platform::TickCount();
    uint8_t status = 0;
    if (!channel_.ReadRegister(reg::kStatus, status)) return false;
    for (;;) {
        if (device::FieldValue(status, reg::kAtHome) != 0 && device::FieldValue(status, reg::kMotorBusy) == 0)
            return true;
        platform::SleepMs(kHomePollMs);
        if (platform::TickCount() - start > timeoutMs) return false;
        if (!channel_.ReadRegister(reg::kStatus, status)) return false;
    }
}

bool Scanner::GoHome() {
    bool home = false;
    if (!IsAtHome(home)) return false;
    if (home) return true;
    // 13 inches backward: longer than the glass, the carriage stops at home.
    return MoveCarriage(-13 * settings_.UnitDpi());
}

bool Scanner::UploadMotorTable(int table, int32_t count, const uint16_t* periods) {
    if (table < 1 || table > 5 || count < 0 || (count > 0 && periods == nullptr)) return false;
    // Periods go to the ASIC as 16-bit little-endian words.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
        bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(periods[i]);
        bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(periods[i] >> 8);
    }
    const auto address = static_cast<uint16_t>(kMotorTableBase + (table - 1) * kMotorTableStride);
    return channel_.WriteMemory(address, static_cast<uint32_t>(bytes.size()), bytes.data());
}

int32_t Scanner::StepClockDivisor() const {
    const int32_t v = channel_.ShadowField(reg::kStepClockDivisor);
    if (v > 0) return v + 1;
    switch (channel_.ShadowField(reg::kPixelClock)) {
    case 6: return 18;
    case 7: return 16;
    default: return 12;
    }
}

bool Scanner::SetMotorCurrents(int32_t source, int32_t dpi) {
    using profile::MotorMove;
    // MotorCurrent picks the "FAU" lists for sources 4 and 8, else the
    // "Flatbed" lists, at the resolution's column; a resolution outside the
    // eight columns takes the next listed one above it, never a column past
    // the list.
    int32_t codes[4] = {
        settings_.MotorCurrent(MotorMove::GoHome, source, dpi),
        settings_.MotorCurrent(MotorMove::FastForward, source, dpi),
        settings_.MotorCurrent(MotorMove::Backward, source, dpi),
        settings_.MotorCurrent(MotorMove::ForwardScan, source, dpi),
    };
    if ((request_.requestedGeometry.geometryFlags & kGeometryFilmGains) != 0 &&
        (request_.filmGains[0] > 1.0f || request_.filmGains[1] > 1.0f || request_.filmGains[2] > 1.0f)) {
        // Amplified film: a stronger forward-scan current at the listed
        // resolutions; other resolutions keep the profile's code.
        switch (request_.requestedGeometry.yDpi) {
        case 300: case 600: codes[3] = 6; break;
        case 1200: case 2400: codes[3] = 5; break;
        case 4800: case 9600: codes[3] = 7; break;
        default: break;
        }
    }
    // Code c (0..7) as a high bit and a two-bit field. Codes outside 0..7
    // (a bad profile) use their low three bits.
    static constexpr uint8_t kHigh[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    static constexpr uint8_t kField[8] = {3, 1, 2, 0, 3, 1, 2, 0};
    uint8_t fields = 0;
    uint8_t highs = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<size_t>(codes[i] & 7);
        const int shift = 6 - 2 * i;
        fields = static_cast<uint8_t>(fields | kField[c] << shift);
        highs = static_cast<uint8_t>(highs | kHigh[c] << shift);
    }
    if (!channel_.WriteRegister(reg::kMotorCurrent6B, static_cast<uint8_t>(channel_.registerShadow[reg::kMotorCurrent6B] | 0x70))) return false;
    if (!channel_.WriteRegister(reg::kMotorCurrent6E, static_cast<uint8_t>(channel_.registerShadow[reg::kMotorCurrent6E] | 0x1C))) return false;
    if (!channel_.WriteRegister(reg::kMotorCurrent80, fields)) return false;
    if (!channel_.WriteRegister(reg::kMotorCurrentAC, highs)) return false;
    return true;
}

bool Scanner::MoveCarriage(int32_t steps) {
    if (steps == 0) return true;
    if (!channel_.SetRegisterBits(reg::kMotorRun, 0x3)) return false;
    const int32_t d = TableMultiplier(channel_.registerShadow);
    const int32_t entries = kTableBaseEntries * d;
    const uint8_t saved02 = channel_.registerShadow[reg::kMotorControl];
    const uint8_t saved0A = channel_.registerShadow[reg::kMotorControl0A];
    const uint8_t saved67 = channel_.registerShadow[reg::kStepTypes67];
    const uint8_t saved68 = channel_.registerShadow[reg::kStepTypes68];
    const uint8_t saved9D = channel_.registerShadow[reg::kTableMultiplierRegister];
    if (!WaitMotorStop()) return false;
    if (request_.requestedGeometry.yDpi == 0) request_.requestedGeometry.yDpi = 100;
    if (!SetMotorCurrents(request_.currentSource, 100)) return false;

    // 64 bits: the magnitude of the most negative i32 does not fit in 32.
    int64_t distance = steps;
    if (steps > 0) {
        if (!channel_.SetRegisterBits(reg::kMoveBackward, 0)) return false;
    } else {
        if (!channel_.SetRegisterBits(reg::kMoveBackward, 1)) return false;
        distance = -distance;
    }
    if (!channel_.SetRegisterBits(reg::kMotor0ABit5, 0)) return false;
    if (!channel_.SetRegisterBits(reg::kMotorBit0, 0)) return false;

    MotorTable table = CurveTable(profile::ModeKey::Motor4, entries, false);
    if (!channel_.SetRegisterBits(reg::kMoveStepType, 1)) return false;  // half step
    const int32_t f = 1 << channel_.ShadowField(reg::kMoveStepType);
    const int32_t g = 1 << channel_.ShadowField(reg::kTimeFactor);
    const int32_t h = StepClockDivisor();
    (void)table.SetTiming(settings_.SystemClock(), h, f, g);  // an out-of-range table is clamped
    std::vector<uint16_t> periods(static_cast<size_t>(entries));
    const int32_t m = table.Fill(periods.data(), entries, kCapDefaultSpeed);
    // The later caps only flatten the table further; the ramp length stays m.
    if ((request_.requestedGeometry.geometryFlags & kGeometryLowResolution) != 0)
        table.Fill(periods.data(), entries, kLowResolutionCap / (f * g));
    if (motion_.slowMoveFlag) table.Fill(periods.data(), entries, kSlowMoveCap / (f * g));
    if (!UploadMotorTable(kMoveTable, entries, periods.data())) return false;

    // T: the distance in steps of the chosen step type (1/4800 inch is half
    // a full step of the 2400-steps-per-inch motor).
    const int64_t T = f * distance / 2;
    int64_t a = std::min<int64_t>((T - 2 + (T % 2)) / 2, m) / d;
    a = std::max<int64_t>(a, 1);
    // The constant-speed part; a distance beyond the 24-bit register is cut
    // to the longest feed it can hold instead of wrapping to a short one.
    const int64_t r = std::clamp<int64_t>(T - 2 * d * a, 1, kMaxFeed);
    if (!channel_.WriteRegister(reg::kMoveRamp, static_cast<uint8_t>(a))) return false;
    if (!channel_.WriteRegister24(reg::kFeedLength, static_cast<uint32_t>(r))) return false;
    if (!channel_.SetRegisterBits(reg::kMotorRun, 0x3)) return false;
    if (!channel_.WriteRegister(reg::kStartCommand, 0xFF)) return false;  // the motor starts

    if (!channel_.WriteRegister(reg::kMotorControl, saved02) || !channel_.WriteRegister(reg::kMotorControl0A, saved0A) ||
        !channel_.WriteRegister(reg::kTableMultiplierRegister, saved9D) ||
        !channel_.WriteRegister(reg::kStepTypes67, saved67) || !channel_.WriteRegister(reg::kStepTypes68, saved68))
        return false;
    DumpMotorTable("motorMovecurve.xls", static_cast<int32_t>(std::min<int64_t>(distance, INT32_MAX)),
                   periods.data(), entries);
    if (motion_.noWaitAfterMove) return true;
    return WaitMotorStop();
}

bool Scanner::PrepareSourceMotion(int32_t source) {
    if (!WaitMotorStop()) return false;
    if (source == kLampReflective || source == kLampFilm) {
        settings_.ReloadInitMotorKeys();
        motion_.motorSource = source;
    }
    return true;
}

bool Scanner::PrepareScanMotion(int32_t source) {
    if (source == kLampReflective || source == kLampFilm) {
        if (!channel_.SetRegisterBits(reg::kMotor0ABit5, 0)) return false;
        if (!channel_.SetRegisterBits(reg::kMotorBit6, 0)) return false;
    }
    return PrepareSourceMotion(source);
}

bool Scanner::MoveToReflectiveStart() {
    if (!PrepareSourceMotion(kLampReflective)) return false;
    bool home = false;
    if (!IsAtHome(home)) return false;
    if (!home) {
        if (!GoHome()) return false;
        if (!WaitForHome(kMotorTimeoutMs)) return false;
    }
    // A full-speed link starts its first line later; the carriage goes 52
    // units further to make up for it.
    return MoveCarriage(settings_.CalibrationPos(3) + (channel_.usbSpeed != 2 ? 52 : 0));
}

bool Scanner::SetMotorOutputA(int32_t on, int32_t steps) {
    if (!WaitMotorStop()) return false;
    if (on == 1) {
        if (!channel_.SetRegisterBits(reg::kOutputLineA, 0)) return false;
        if (!channel_.SetRegisterBits(reg::kOutputLineA2, 1)) return false;
        return MoveCarriage(steps);
    }
    if (!channel_.SetRegisterBits(reg::kOutputLineA, 1)) return false;
    if (!channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    return true;
}

bool Scanner::SetMotorOutputB(int32_t on, int32_t steps) {
    if (!WaitMotorStop()) return false;
    if (!channel_.SetRegisterBits(reg::kOutputLineB, on == 1 ? 0 : 1)) return false;
    return MoveCarriage(steps);
}

bool Scanner::LoadScanFeedTable() {
    const int32_t d = TableMultiplier(channel_.registerShadow);
    const int32_t entries = kTableBaseEntries * d;
    MotorTable table = CurveTable(profile::ModeKey::Motor4, entries, false);
    // The step type of the scan (register 0x68 as the mode left it), not the
    // half step of a move.
    const int32_t f = 1 << channel_.ShadowField(reg::kMoveStepType);
    const int32_t g = 1 << channel_.ShadowField(reg::kTimeFactor);
    (void)table.SetTiming(settings_.SystemClock(), StepClockDivisor(), f, g);
    std::vector<uint16_t> periods(static_cast<size_t>(entries));
    int32_t m = table.Fill(periods.data(), entries, kCapDefaultSpeed);
    motion_.motorTableFlag = 0;
    if ((request_.requestedGeometry.geometryFlags & kGeometryLowResolution) != 0) {
        motion_.motorTableFlag = 1;
        m = table.Fill(periods.data(), entries, kLowResolutionCap / (f * g));
    }
    if (!UploadMotorTable(kMoveTable, entries, periods.data())) return false;
    if (!channel_.WriteRegister(reg::kMoveRamp, static_cast<uint8_t>(std::max(m / d, 1)))) return false;
    if (!channel_.SetRegisterBits(reg::kScanMotorEnable, 1)) return false;
    return true;
}

}  // namespace xtr::engine
