// Initialization and the start-position search: the carriage is checked,
// a strip at the start of the glass is scanned at 600 dpi grey, and the
// lead and side edges of the start mark are located in it.
#include <algorithm>
#include <vector>

#include "engine/scan_exports.h"
#include "engine/scan/scan_rules.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

// Offsets used when the search is switched off (the values a search finds
// with the built-in profile: row 58 and column 110 of the 600-dpi strip).
constexpr uint16_t kFixedLeadOffset = 1664;
constexpr uint16_t kFixedSideOffset = 880;

// The edge finders take any drop into a dark run for an edge, so an image
// that is dark all over (a lamp that does not light) "finds" edges in its
// noise. A real edge is a step from the bright glass to the dark mark: the
// mean of the bands a few pixels before and after it must differ by at least
// this many grey levels.
constexpr int32_t kMinEdgeContrast = 40;
constexpr int32_t kBandNear = 3;  // first pixel of a band, away from the edge
constexpr int32_t kBandFar = 8;   // last pixel of a band

// Mean grey of the pixels (x, y) with x in [x0, x1] and y in [y0, y1],
// clipped to the image; -1 when the clipped area is empty.
int32_t MeanGrey(const uint8_t* image, int32_t W, int32_t H, int32_t x0, int32_t x1, int32_t y0,
                 int32_t y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, W - 1);
    y1 = std::min(y1, H - 1);
    if (x0 > x1 || y0 > y1) return -1;
    int64_t sum = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) sum += image[static_cast<size_t>(y) * W + x];
    }
    return static_cast<int32_t>(sum / (int64_t{x1 - x0 + 1} * (y1 - y0 + 1)));
}

}  // namespace

bool EdgesHaveContrast(const uint8_t* image, int32_t W, int32_t H, int32_t Y, int32_t X) {
    if (image == nullptr || W <= 0 || H <= 0 || Y < 0 || X < 0) return false;
    // Lead edge: rows above it against rows below it, over the searched columns.
    const int32_t above = MeanGrey(image, W, H, 300, W - 1, Y - kBandFar, Y - kBandNear);
    const int32_t below = MeanGrey(image, W, H, 300, W - 1, Y + kBandNear, Y + kBandFar);
    // Side edge: columns before it against columns after it, over the
    // searched lines.
    const int32_t rowEnd = std::min(Y + 45, H) - 1;
    const int32_t left = MeanGrey(image, W, H, X - kBandFar, X - kBandNear, Y + 20, rowEnd);
    const int32_t right = MeanGrey(image, W, H, X + kBandNear, X + kBandFar, Y + 20, rowEnd);
    if (above < 0 || below < 0 || left < 0 || right < 0) return false;
    return above - below >= kMinEdgeContrast && left - right >= kMinEdgeContrast;
}

StatusCode Scanner::InitializeCore(uint16_t& lead, uint16_t& side) {
    bool home = false;
    request_.currentSource = kLampReflective;
    const bool search = settings_.InitValue(profile::InitKey::SwitchSearchStartPos, 0) == 1;
    if (search) {
        int32_t attached = 0;
        if (!ReadFilmUnitSense(attached)) return kStatusInitFilmSense;
        if (attached) {
            if (!SetMotorOutputA(1, 0)) return kStatusInitOutputAOnOrTestLamp;
            if (!SetMotorOutputB(0, 0)) return kStatusInitOutputBOffOrTestTimer;
            if (!IsAtHome(home)) return kStatusInitFilmHomeSense;
            if (!home) {
                if (!GoHome()) return kStatusInitGoHomeFirst;
                if (!WaitForHome(kMotorTimeoutMs)) return kStatusInitFilmWaitHome;
            }
            if (!SetMotorOutputA(0, 0)) return kStatusInitOutputAOff;
        }
        if (!SetMotorOutputB(1, 0)) return kStatusInitOutputBOn;
    }
    if (!SetMotorOutputA(0, 0)) return kStatusInitOutputsOrHomeSense;
    if (!SetMotorOutputB(1, 0)) return kStatusInitOutputB;
    const int32_t warmup = settings_.InitValue(profile::InitKey::SwitchWarmupCount, 0);
    if (warmup > 0) platform::SleepMs(static_cast<uint32_t>(warmup));
    if (!search) {
        request_.leadEdgeOffset = lead = kFixedLeadOffset;
        request_.sideEdgeOffset = side = kFixedSideOffset;
        return kStatusOk;
    }

    // Movement check: a carriage that still reports home has not moved. A
    // failed wait after a test move, or a failed clear of 0xA6 bit 0, counts
    // as a failed test move.
    if (!MoveCarriage(2000) || !WaitMotorStop() || !MoveCarriage(-500) || !WaitMotorStop() ||
        !channel_.SetRegisterBits(reg::kOutputLineA2, 0)) {
        return kStatusInitTestMove;
    }
    if (!IsAtHome(home)) return kStatusInitOutputsOrHomeSense;
    if (home) return kStatusStuckAtHome;
    platform::SleepMs(100);
    if (!GoHome()) return kStatusGoHomeOrSampleMode;
    if (!WaitForHome(kMotorTimeoutMs)) return kStatusWaitHome;
    platform::SleepMs(100);
    if (!channel_.SetRegisterBits(reg::kStartBit2, 1)) return kStatusInitFeedBit;
    if (!MoveToReflectiveStart()) return kStatusReflectiveStartOrBack;
    if (!WaitMotorStop()) return kStatusInitMoveWait;

    // Search scan.
    const int32_t unit = settings_.UnitDpi();
    const int32_t r = unit / 8;
    request_.requestedGeometry.bitsPerPixel = 8;
    if (!SelectScanMode(kLampReflective, 8, r)) return kStatusSearchScanMode;
    if (!SetAfeGains(250, 250, 250)) return kStatusInitSearchGains;
    if (!SetAfeOffsets(96, 96, 96)) return kStatusInitSearchOffsets;
    ScanGeometry& g = request_.requestedGeometry;
    const int32_t width = settings_.SourceValue(profile::SourceKey::Window, 2);
    const int32_t W = static_cast<int32_t>(int64_t{width} * r / unit) / 2;
    const int32_t H = static_cast<int32_t>(
        int64_t{settings_.InitValue(profile::InitKey::StartposScanArea, 0)} * r / unit);
    const profile::SettingList staggered = settings_.Staggered();
    // 8-bit grey, bytes as pixels; the flags of the last request but the
    // still scan.
    g = MakeScanGeometry({.bitsPerPixel = g.bitsPerPixel,
                          .xDpi = r,
                          .yDpi = r,
                          .xStart = 0,
                          .yStart = 0,
                          .pixelsPerLine = W,
                          .lineCount = H,
                          .geometryFlags = g.geometryFlags & ~kGeometryStillScan,
                          .lineOffsets = staggered.values,
                          .lineOffsetCount = staggered.count});
    // A window or strip length that makes no image cannot be searched.
    if (W <= 0 || H <= 0) return kStatusSearchReadOrHomeSense;
    std::vector<uint8_t> image(static_cast<size_t>(W) * static_cast<size_t>(H));
    request_.leadEdgeOffset = 0;
    request_.sideEdgeOffset = 0;
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 0)) return kStatusSearchShadingOff;
    if (!channel_.SetRegisterBits(reg::kMotorBit5, 0)) return kStatusSearchMotorBit;
    if (!channel_.SetRegisterBits(reg::kStartBit2, 1)) return kStatusInitSearchFeedBit;
    request_.shadingFunctions = 0x0F;
    if (StartScan() != kStatusOk) return kStatusSearchStart;
    if (ReadImageBytes(image.data(), W * H) != kStatusOk) return kStatusSearchReadOrHomeSense;
    if (!EndScan()) return kStatusSearchEnd;
    const uint8_t functions =
        static_cast<uint8_t>(settings_.InitValue(profile::InitKey::ControlShadingFuncion, 0));
    request_.shadingFunctions = functions;
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 1)) return kStatusSearchShadingOn;

    const int32_t Y = FindLeadEdgeRow(image.data(), W, H);
    const int32_t X = Y < 0 ? -1 : FindSideEdgeColumn(image.data(), W, H, Y);
    if (Y < 0 || X < 0 || !EdgesHaveContrast(image.data(), W, H, Y, X)) {
        // A failed search (also edges without a bright-to-dark step behind
        // them) stores 0 and 0: the next initialization searches again.
        request_.leadEdgeOffset = 0;
        request_.sideEdgeOffset = 0;
    } else {
        request_.leadEdgeOffset = static_cast<uint16_t>(
            int64_t{Y + g.yStart} * unit / g.yDpi + settings_.CalibrationPos(3));
        request_.sideEdgeOffset = static_cast<uint16_t>(int64_t{X + g.xStart} * unit / g.yDpi);
    }

    request_.requestedGeometry.xStart = 0;
    uint32_t unused = 0;
    if (!channel_.ReadRegister24(reg::kCarriagePosition, unused)) return kStatusInitReadPosition;
    if (!WaitMotorStop()) return kStatusInitMotorWait;
    if (!IsAtHome(home)) return kStatusInitHomeSense;
    if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusInitGoHome;
    lead = request_.leadEdgeOffset;
    side = request_.sideEdgeOffset;
    request_.requestedGeometry = request_.savedGeometry;
    request_.shadingFunctions = functions;
    return kStatusOk;
}

StatusCode InitializeScannerBody(Scanner& scanner, platform::SharedState& shared, bool& searched) {
    searched = false;
    if (shared.leadEdgeOffset == 0 && shared.sideEdgeOffset == 0) {
        (void)scanner.SetLampTimer(12);
        searched = true;
        uint16_t lead = 0;
        uint16_t side = 0;
        const StatusCode status = scanner.InitializeCore(lead, side);
        if (status != kStatusOk) return status;
        shared.leadEdgeOffset = lead;
        shared.sideEdgeOffset = side;
    }
    scanner.AdoptStartOffsets(shared.leadEdgeOffset, shared.sideEdgeOffset);
    return kStatusOk;
}

}  // namespace xtr::engine
