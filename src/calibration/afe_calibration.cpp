// AFE offset and gain calibration: the offsets are moved until the masked
// optical-black pixels read 2048, the gains until the brightest pixel of the
// white reference reads 53760, each on one-line still scans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "calibration/afe_gain.h"
#include "calibration/calibration.h"
#include "calibration/shading_math.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace {

constexpr int kPassIterations = 16;
constexpr double kBlackTarget = 2048.0;
constexpr double kWhiteTarget = 53760.0;  // 0xD200
constexpr double kStartSlope = -200.0;    // output counts per offset code
constexpr uint16_t kStartGain = 75;       // gain 1.0 under the gain law
constexpr int32_t kWhiteMargin = 100;     // pixels left out at both ends of the gain line

}  // namespace

bool Calibration::MeasureAfeLine(uint8_t* buffer, bool clear02) {
    if (!s_.WaitMotorStop() || !s_.WriteAfeOffsetGain()) return false;
    if (clear02 && !s_.Channel().SetRegisterBits(reg::kMotorBit5, 0)) return false;
    if (s_.StartScan() != kStatusOk) return false;
    if (s_.ReadImageBytes(buffer, Geometry().bytesPerLine) != kStatusOk) return false;
    return s_.EndScan();
}

bool Calibration::RunAfeOffsetPass(uint8_t* buffer, bool clear02EachTime) {
    const int32_t pixels = Geometry().pixelsPerLine;
    // Optical-black sampling: sets 0 and 5 read the even and odd rows of the
    // staggered sensor in one line, so only every second pixel is taken.
    const bool everySecond = s_.Request().calibrationSet == 0 || s_.Request().calibrationSet == 5;
    const int32_t first = s_.Settings().OpticalBlack(0) - 1;
    const int32_t count = s_.Settings().OpticalBlack(1);
    const uint16_t* offset = s_.Calibration().afeOffset;
    const auto* samples = reinterpret_cast<const uint16_t*>(buffer);
    double slope[3] = {kStartSlope, kStartSlope, kStartSlope};
    uint32_t prevMean[3] = {0, 0, 0};
    uint16_t prevOffset[3] = {0, 0, 0};
    for (int iteration = 0; iteration < kPassIterations; ++iteration) {
        if (!MeasureAfeLine(buffer, clear02EachTime)) return false;
        bool moved = false;
        for (int c = 0; c < 3; ++c) {
            const uint32_t mean = calibration::OpticalBlackMean(samples, pixels, first, count, everySecond, c);
            if (offset[c] != prevOffset[c] && mean != prevMean[c] && mean > 0 && prevMean[c] > 0) {
                slope[c] = (static_cast<double>(prevMean[c]) - mean) /
                           (static_cast<double>(prevOffset[c]) - offset[c]);
                slope[c] = std::clamp(slope[c], -255.0, 255.0);
            }
            prevOffset[c] = offset[c];
            prevMean[c] = mean;
            const double step = (kBlackTarget - mean) / slope[c];
            const auto magnitude = static_cast<int32_t>(std::trunc(std::fabs(step) + 0.5));
            const int32_t delta = step > 0 ? magnitude : -magnitude;
            s_.KeepAfeOffset(c, static_cast<uint16_t>(std::clamp(offset[c] + delta, 0, 255)));
            if (delta != 0) moved = true;
        }
        if (!moved) break;
    }
    return true;
}

bool Calibration::CalibrateAfe() {
    const profile::ProfileSettings& settings = s_.Settings();
    EditWindow([&](ScanWindow& g) {
        const int32_t speed = settings.SensorSpeed();
        g.xStart = 0;
        g.xDpi = settings.SensorDpi() / speed;
        g.pixelsPerLine = static_cast<int32_t>(int64_t{g.xDpi} * 41600 / settings.UnitDpi());
        g.lineOffsets = nullptr;
        g.lineOffsetCount = 0;
        g.geometryFlags |= kGeometryRealign | kGeometryStillScan;
        g.lineCount = 1;
    });
    const ScanGeometry& g = Geometry();
    // The passes read samples as RGB 16-bit: anything else is not a line
    // this routine can measure.
    if (g.pixelsPerLine <= 0 || g.bitsPerPixel != 48) return false;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(g.bytesPerLine) + 1000]());
    if (!buffer) return false;

    device::UsbChannel& channel = s_.Channel();
    for (int c = 0; c < 3; ++c) {
        s_.KeepAfeOffset(c, 0);
        s_.KeepAfeGain(c, kStartGain);
    }
    if (!channel.SetRegisterBits(reg::kShadingEnable, 0) || !channel.SetRegisterBits(reg::kMotorBit5, 0)) return false;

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
            const double wanted = GainOfCode<double>(s_.Calibration().afeGain[c]) * ratio;
            const double code = std::trunc(CodeOfGain(wanted) + 0.9);
            s_.KeepAfeGain(c, static_cast<uint16_t>(std::clamp(code, 75.0, 255.0)));
            if (!(std::fabs(ratio - 1.0) < 0.1)) done = false;
        }
        if (done) break;
    }

    // The gains moved the black level: set the offsets again.
    if (!RunAfeOffsetPass(buffer.get(), false)) return false;

    for (int c = 0; c < 3; ++c) {
        s_.KeepAfeGainFactor(c, GainOfCode<double>(s_.Calibration().afeGain[c]));
        s_.SetAgDataWord(8 + c, static_cast<uint16_t>(std::trunc(s_.Calibration().afeGainFactor[c] * 4096.0)));
    }
    s_.SetAgDataWord(6, 4096);
    s_.SetAgDataWord(7, 0x7666);

    if (!s_.WaitMotorStop()) return false;
    buffer.reset();
    if (!channel.SetRegisterBits(reg::kMotorBit5, 0) || !channel.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    return true;
}

}  // namespace xtr::calibration
