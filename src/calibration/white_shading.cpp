// White shading: how bright every sensor sample reads on the white
// reference. The trimmed column means are left in the coefficient words of
// the shading table; dark shading turns them into coefficients.
#include "calibration/shading_math.h"
#include "engine/scanner.h"

namespace xtr::engine {

namespace reg = device::reg;

uint16_t Scanner::ShadingUnit() const { return channel_.ShadowField(reg::kShadingUnit) ? 0x4000 : 0x2000; }

bool Scanner::CalibrateWhiteShading() {
    ScanGeometry& g = request_.requestedGeometry;
    const bool whiteOnly = settings_.InitValue(profile::InitKey::SwitchWhiteShadingFunction, 0) != 0;
    const bool transparency = request_.currentSource == kLampFilm || request_.currentSource == kLampInfrared;
    if (!channel_.SetRegisterBits(reg::kShadingEnable, whiteOnly ? 1 : 0)) return false;
    g.lineCount = settings_.WhiteShading(3);
    g.geometryFlags &= ~kGeometryStillScan;
    // The raw area holds the larger of the white and dark line counts; a
    // profile whose count does not fit it (or is not positive) cannot be
    // scanned into it.
    if (g.lineCount <= 0 || g.bytesPerLine <= 0 ||
        int64_t{g.lineCount} * g.bytesPerLine > int64_t{calibration_.calibrationRawSize}) {
        return false;
    }
    if (!channel_.SetRegisterBits(reg::kMotorBit5, 0) || !channel_.SetRegisterBits(reg::kStartBit2, 1)) return false;
    if (StartScan() != kStatusOk) return false;
    if (ReadImageBytes(CalibrationRaw(), g.bytesPerLine * g.lineCount) != kStatusOk) return false;
    if (!EndScan()) return false;
    if (!MoveCarriage(1000)) return false;

    uint32_t position = 0;
    if (transparency) {
        bool home = false;
        if (!channel_.ReadRegister24(reg::kCarriagePosition, position) || !IsAtHome(home)) return false;
        if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return false;
    }
    const uint16_t unit = ShadingUnit();
    calibration::FillIdentityShading(calibration_.shadingTable, calibration_.shadingTableWords, unit);
    if (!whiteOnly && !channel_.SetRegisterBits(reg::kShadingEnable, 1)) return false;
    if (!channel_.ReadRegister24(reg::kCarriagePosition, position)) return false;

    const uint16_t* lines = calibration_.calibrationBuffer.get();
    const int32_t samples = g.bytesPerLine / 2;
    const int32_t columns = g.bitsPerPixel == 48 ? samples / 3 : samples;
    DumpRawData("whiteshading", CalibrationRaw(), g.bytesPerLine * g.lineCount, false);
    calibration::WhiteColumnMeans(lines, columns, g.lineCount, g.bytesPerLine, calibration_.shadingTable + 1,
                                  calibration_.shadingTable + 3, calibration_.shadingTable + 5, 6, g.bitsPerPixel);
    if (!channel_.ReadRegister16(reg::kWindowStart, request_.pixelStart)) return false;
    if (!SetMotorOutputA(0, 0) || !SetMotorOutputB(1, 0) || !channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    bool home = false;
    if (!IsAtHome(home)) return false;
    if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return false;
    return true;
}

}  // namespace xtr::engine
