// White shading: how bright every sensor sample reads on the white
// reference. The trimmed column means are left in the coefficient words of
// the shading table; dark shading turns them into coefficients.
#include "calibration/calibration.h"
#include "calibration/shading_math.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

uint16_t ShadingUnit(const Scanner& s) { return s.Channel().ShadowField(reg::kShadingUnit) ? 0x4000 : 0x2000; }

bool Calibration::CalibrateWhiteShading() {
    device::UsbChannel& channel = s_.Channel();
    const profile::ProfileSettings& settings = s_.Settings();
    const ScanRequestState& request = s_.Request();
    const ScanGeometry& g = Geometry();
    const bool whiteOnly = settings.InitValue(profile::InitKey::SwitchWhiteShadingFunction, 0) != 0;
    const bool transparency = request.currentSource == kLampFilm || request.currentSource == kLampInfrared;
    if (!channel.SetRegisterBits(reg::kShadingEnable, whiteOnly ? 1 : 0)) return false;
    EditWindow([&](ScanWindow& e) {
        e.lineCount = settings.WhiteShading(3);
        e.geometryFlags &= ~kGeometryStillScan;
    });
    // The raw area holds the larger of the white and dark line counts; a
    // profile whose count does not fit it (or is not positive) cannot be
    // scanned into it.
    if (g.lineCount <= 0 || g.bytesPerLine <= 0 ||
        int64_t{g.lineCount} * g.bytesPerLine > int64_t{work_.calibrationRawSize}) {
        return false;
    }
    if (!channel.SetRegisterBits(reg::kMotorBit5, 0) || !channel.SetRegisterBits(reg::kStartBit2, 1)) return false;
    if (s_.StartScan() != kStatusOk) return false;
    if (s_.ReadImageBytes(CalibrationRaw(), g.bytesPerLine * g.lineCount) != kStatusOk) return false;
    if (!s_.EndScan()) return false;
    if (!s_.MoveCarriage(1000)) return false;

    uint32_t position = 0;
    if (transparency) {
        bool home = false;
        if (!channel.ReadRegister24(reg::kCarriagePosition, position) || !s_.IsAtHome(home)) return false;
        if (!home && (!s_.GoHome() || !s_.WaitForHome(kMotorTimeoutMs))) return false;
    }
    const uint16_t unit = ShadingUnit(s_);
    calibration::FillIdentityShading(work_.shadingTable, work_.shadingTableWords, unit);
    if (!whiteOnly && !channel.SetRegisterBits(reg::kShadingEnable, 1)) return false;
    if (!channel.ReadRegister24(reg::kCarriagePosition, position)) return false;

    const uint16_t* lines = work_.calibrationBuffer.get();
    const int32_t samples = g.bytesPerLine / 2;
    const int32_t columns = g.bitsPerPixel == 48 ? samples / 3 : samples;
    s_.DumpRawData("whiteshading", CalibrationRaw(), g.bytesPerLine * g.lineCount, false);
    calibration::WhiteColumnMeans(lines, columns, g.lineCount, g.bytesPerLine, work_.shadingTable + 1,
                                  work_.shadingTable + 3, work_.shadingTable + 5, 6, g.bitsPerPixel);
    uint16_t pixelStart = request.pixelStart;
    const bool read = channel.ReadRegister16(reg::kWindowStart, pixelStart);
    s_.SetPixelStart(pixelStart);
    if (!read) return false;
    if (!s_.SetMotorOutputA(0, 0) || !s_.SetMotorOutputB(1, 0) || !channel.SetRegisterBits(reg::kOutputLineA2, 0)) return false;
    bool home = false;
    if (!s_.IsAtHome(home)) return false;
    if (!home && (!s_.GoHome() || !s_.WaitForHome(kMotorTimeoutMs))) return false;
    return true;
}

}  // namespace xtr::calibration
