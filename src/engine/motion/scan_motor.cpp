// The scan motor curve: the step period that advances one line per line
// period, its acceleration tables and the remainder registers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/scanner.h"
#include "engine/motion/timing.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {
// Below this speed the automatic maximum keeps the curve's default speed.
constexpr int32_t kAutoSpeedFloor = 300;
}  // namespace

bool Scanner::AutoMaxSpeed(int32_t yDpi, int64_t lineTime, int32_t clocks) {
    if (!settings_.ReadSourceSection(kLampReflective)) return false;
    // The time a scan of the whole reflective length takes at this line
    // time, against the motor steps of that length.
    const double lengthInches =
        static_cast<double>(settings_.SourceValue(profile::SourceKey::Window, 3)) / settings_.UnitDpi();
    const auto travel = static_cast<int64_t>(std::trunc(settings_.MotorDpi() * lengthInches));
    const double seconds = yDpi * lengthInches * static_cast<double>(lineTime) * clocks /
                           settings_.SystemClock() / 1000000.0;
    // A zero length or resolution gives no time to divide by: the curve then
    // keeps the maximum it has.
    if (!(seconds > 0.0)) return true;
    const double v = std::trunc(static_cast<double>(travel) / seconds) + 1.0;
    const int32_t defPps = settings_.MotorCurve(profile::ModeKey::Motor1, 2);
    const int32_t maxPps =
        (v <= kAutoSpeedFloor || 2.0 * v > defPps) ? defPps : static_cast<int32_t>(2.0 * v);
    (void)settings_.SetModeValue(profile::ModeKey::Motor1, 3, maxPps);  // absent key: nothing to change
    return true;
}

bool Scanner::ProgramScanMotor(const ScanGeometry& geometry) {
    uint16_t linePeriod = 0;
    if (!channel_.ReadRegister16(reg::kLinePeriod, linePeriod)) return false;
    // The remainders are taken modulo the line period: a mode that left it
    // at 0 has no line timing to follow, so the scan is refused.
    if (linePeriod == 0) return false;
    const int64_t L = LineTime(channel_.registerShadow, linePeriod);
    const int32_t f = 1 << channel_.ShadowField(reg::kScanStepType);
    const int64_t S = static_cast<int64_t>(settings_.MotorDpi()) * f;  // MotorDpi() is never 0
    const auto P0 = static_cast<int64_t>(
        std::trunc(static_cast<double>(L) * geometry.yDpi / static_cast<double>(S)));
    const int32_t pixelClock = PixelClockDivisor(channel_.registerShadow[reg::kPixelClock.reg]);
    const int32_t stepClock = StepClockDivisor();
    const int64_t P = std::max<int64_t>(P0, 0) * pixelClock / stepClock;
    const int32_t d = 1 << channel_.ShadowField(reg::kTableMultiplier);
    const int32_t N = kTableBaseEntries * d;

    if (settings_.InitValue(profile::InitKey::AutoCalculateMaxPPS, 0) == 1 &&
        (request_.requestedGeometry.geometryFlags & kGeometryReflective) != 0) {
        if (!AutoMaxSpeed(geometry.yDpi, L, pixelClock)) return false;
    }

    const bool feed = geometry.xDpi <= 100;
    MotorTable table = CurveTable(feed ? profile::ModeKey::MotorFeed : profile::ModeKey::Motor1, N, feed);
    const int32_t g = 1 << channel_.ShadowField(reg::kTimeFactor);
    (void)table.SetTiming(settings_.SystemClock(), stepClock, f, g);
    std::vector<uint16_t> periods(static_cast<size_t>(N));
    // A period beyond 16 bits is capped by Fill at 0xFFFF.
    const int32_t m = table.Fill(periods.data(), N, static_cast<int32_t>(std::min<int64_t>(P, 0x7FFFFFFF)));
    if (!UploadMotorTable(1, N, periods.data())) return false;
    if (!UploadMotorTable(3, N / d, periods.data())) return false;

    const int32_t a = (m + d - 1) / d;
    if (!channel_.WriteRegister(reg::kScanRamp, static_cast<uint8_t>(a))) return false;
    if (!channel_.WriteRegister(reg::kScanCurveRegister69, 10)) return false;
    const int32_t m2 = std::min(a * d, N);
    int64_t sum = 0;
    for (int32_t i = 0; i < m2; ++i) sum += periods[static_cast<size_t>(i)];
    const int64_t p = periods[static_cast<size_t>(std::max(m2 - 1, 0))];

    uint32_t feedLength = 0;
    if (!channel_.ReadRegister24(reg::kFeedLength, feedLength)) return false;
    const int64_t remainder1 = ((sum + p * (static_cast<int64_t>(feedLength) - 1)) % linePeriod) * g;
    if (!channel_.WriteRegister24(reg::kScanRemainder1, static_cast<uint32_t>(remainder1))) return false;

    if (channel_.ShadowField(reg::kMotorBit6) == 0) {
        if (!channel_.WriteRegister(reg::kReturnRamp, static_cast<uint8_t>(a))) return false;
        if (!UploadMotorTable(2, N, periods.data())) return false;
        if (!ApplyStepSetting(geometry)) return false;
        int64_t n = channel_.registerShadow[reg::kStepSetting];
        if (channel_.deviceRelease >= 0x0500) n *= d;
        const int64_t remainder2 = ((sum + p * (n - 1)) % linePeriod) * g;
        if (!channel_.WriteRegister24(reg::kScanRemainder2, static_cast<uint32_t>(remainder2))) return false;
    }
    if (!channel_.SetRegisterBits(reg::kMotorBit3, 0)) return false;
    if (!channel_.SetRegisterBits(reg::kScanMotorEnable, 1)) return false;
    DumpMotorTable("motorScancurve.xls", m2, periods.data(), N);
    return true;
}

bool Scanner::ApplyStepSetting(const ScanGeometry& geometry) {
    switch (geometry.yDpi) {
    case 9600: case 4800: case 2400: case 1200: case 600: case 300: case 150: case 100: break;
    default: return true;  // no step setting for other resolutions
    }
    const int32_t value = settings_.SSStep(geometry.yDpi);
    if (value == 0) return channel_.SetRegisterBits(reg::kMotorBit6, 1);
    const auto low = static_cast<uint8_t>(value);
    if (!channel_.WriteRegister(reg::kStepSetting, low)) return false;
    if (!channel_.WriteRegister(reg::kStepSettingB, low)) return false;
    return true;
}

}  // namespace xtr::engine
