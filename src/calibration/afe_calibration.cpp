// AFE offset and gain calibration: the offsets are moved until the masked
// optical-black pixels read 2048, the gains until the brightest pixel of the
// white reference reads 53760, each on one-line still scans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "calibration/shading_math.h"
#include "engine/scanner.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

constexpr int kPassIterations = 16;
constexpr double kBlackTarget = 2048.0;
constexpr double kWhiteTarget = 53760.0;  // 0xD200
constexpr double kStartSlope = -200.0;    // output counts per offset code
constexpr uint16_t kStartGain = 75;       // gain 1.0 under the gain law
constexpr int32_t kWhiteMargin = 100;     // pixels left out at both ends of the gain line

// Analog gain of a PGA code: 208 / (283 - code).
double GainOfCode(double code) { return 208.0 / (283.0 - code); }

}  // namespace

bool Scanner::MeasureAfeLine(uint8_t* buffer, bool clear02) {
    if (!WaitMotorStop() || !WriteAfeOffsetGain()) return false;
    if (clear02 && !channel_.SetRegisterBits(reg::kMotorBit5, 0)) return false;
    if (StartScan() != kStatusOk) return false;
    if (ReadImageBytes(buffer, request_.requestedGeometry.bytesPerLine) != kStatusOk) return false;
    return EndScan();
}

bool Scanner::RunAfeOffsetPass(uint8_t* buffer, bool clear02EachTime) {
    const int32_t pixels = request_.requestedGeometry.pixelsPerLine;
    // Optical-black sampling: sets 0 and 5 read the even and odd rows of the
    // staggered sensor in one line, so only every second pixel is taken.
    const bool everySecond = request_.calibrationSet == 0 || request_.calibrationSet == 5;
    const int32_t first = settings_.OpticalBlack(0) - 1;
    const int32_t count = settings_.OpticalBlack(1);
    const auto* samples = reinterpret_cast<const uint16_t*>(buffer);
    double slope[3] = {kStartSlope, kStartSlope, kStartSlope};
    uint32_t prevMean[3] = {0, 0, 0};
    uint16_t prevOffset[3] = {0, 0, 0};
    for (int iteration = 0; iteration < kPassIterations; ++iteration) {
        if (!MeasureAfeLine(buffer, clear02EachTime)) return false;
        bool moved = false;
        for (int c = 0; c < 3; ++c) {
            const uint32_t mean = calibration::OpticalBlackMean(samples, pixels, first, count, everySecond, c);
            if (calibration_.afeOffset[c] != prevOffset[c] && mean != prevMean[c] && mean > 0 && prevMean[c] > 0) {
                slope[c] = (static_cast<double>(prevMean[c]) - mean) /
                           (static_cast<double>(prevOffset[c]) - calibration_.afeOffset[c]);
                slope[c] = std::clamp(slope[c], -255.0, 255.0);
            }
            prevOffset[c] = calibration_.afeOffset[c];
            prevMean[c] = mean;
            const double step = (kBlackTarget - mean) / slope[c];
            const auto magnitude = static_cast<int32_t>(std::trunc(std::fabs(step) + 0.5));
            const int32_t delta = step > 0 ? magnitude : -magnitude;
            calibration_.afeOffset[c] = static_cast<uint16_t>(std::clamp(calibration_.afeOffset[c] + delta, 0, 255));
            if (delta != 0) moved = true;
        }
        if (!moved) break;
    }
    return true;
}

bool Scanner::CalibrateAfe() {
    ScanGeometry& g = request_.requestedGeometry;
    const int32_t speed = settings_.SensorSpeed();
    g.xStart = 0;
    g.xDpi = settings_.SensorDpi() / speed;
    g.pixelsPerLine = static_cast<int32_t>(int64_t{g.xDpi} * 41600 / settings_.UnitDpi());
    g.bytesPerLine = static_cast<int32_t>(int64_t{g.pixelsPerLine} * g.bitsPerPixel / 8);
    g.lineOffsets = nullptr;
    g.lineOffsetCount = 0;
    g.geometryFlags |= kGeometryRealign | kGeometryStillScan;
    g.lineCount = 1;
    // The passes read samples as RGB 16-bit: anything else is not a line
    // this routine can measure.
    if (g.pixelsPerLine <= 0 || g.bitsPerPixel != 48) return false;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(g.bytesPerLine) + 1000]());
    if (!buffer) return false;

    for (int c = 0; c < 3; ++c) {
        calibration_.afeOffset[c] = 0;
        calibration_.afeGain[c] = kStartGain;
    }
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 0) || !channel_.SetRegisterBits(reg::kMotorBit5, 0)) return false;

    if (!RunAfeOffsetPass(buffer.get(), false)) return false;

    // Gain pass: the brightest pixel of the white line to the target.
    const auto* samples = reinterpret_cast<const uint16_t*>(buffer.get());
    const int32_t whiteCount = std::max(g.pixelsPerLine - 2 * kWhiteMargin, 0);
    const int32_t whiteFirst = whiteCount > 0 ? kWhiteMargin : 0;
    for (int iteration = 0; iteration < kPassIterations; ++iteration) {
        if (!MeasureAfeLine(buffer.get(), false)) return false;
        bool done = true;
        for (int c = 0; c < 3; ++c) {
            const uint16_t max = calibration::MaxSample(samples + whiteFirst * 3 + c, whiteCount, 3);
            const double ratio = max > 0 ? kWhiteTarget / max : HUGE_VAL;
            const double wanted = GainOfCode(calibration_.afeGain[c]) * ratio;
            const double code = std::trunc(283.0 - 208.0 / wanted + 0.9);
            calibration_.afeGain[c] = static_cast<uint16_t>(std::clamp(code, 75.0, 255.0));
            if (!(std::fabs(ratio - 1.0) < 0.1)) done = false;
        }
        if (done) break;
    }

    // The gains moved the black level: set the offsets again.
    if (!RunAfeOffsetPass(buffer.get(), false)) return false;

    for (int c = 0; c < 3; ++c) {
        calibration_.afeGainFactor[c] = GainOfCode(calibration_.afeGain[c]);
        request_.agDataCopy[8 + c] = static_cast<uint16_t>(std::trunc(calibration_.afeGainFactor[c] * 4096.0));
    }
    request_.agDataCopy[6] = 4096;
    request_.agDataCopy[7] = 0x7666;

    if (!WaitMotorStop()) return false;
    buffer.reset();
    if (!channel_.SetRegisterBits(reg::kMotorBit5, 0) || !channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    return true;
}

}  // namespace xtr::engine
