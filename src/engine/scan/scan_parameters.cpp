// Scan parameters: validation of the front end's window, the requested
// geometry, the mode selection and the line sizes of the library globals.
#include <cstring>

#include "engine/scan_exports.h"
#include "engine/scan/scan_rules.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

// Width and height of a source's "Window" (right - left, bottom - top).
// A profile without a usable window falls back to the built-in area so
// that a short key never reads past its list.
void SourceWindow(const Scanner& s, const char* section, int32_t fallbackW, int32_t fallbackH,
                  uint32_t& w, uint32_t& h) {
    const profile::ProfileKey* key = s.Settings().FindSectionKey(section, "Window");
    if (key == nullptr || key->Values() == nullptr || key->count < 4) {
        w = static_cast<uint32_t>(fallbackW);
        h = static_cast<uint32_t>(fallbackH);
        return;
    }
    w = static_cast<uint32_t>(key->Value(2, 0) - key->Value(0, 0));
    h = static_cast<uint32_t>(key->Value(3, 0) - key->Value(1, 0));
}

}  // namespace

StatusCode Scanner::ValidateScanParameter(const ScanParameter& p) {
    if (p.option19 & 0x10) request_.directScan = true;
    // A direct scan, once asked for, skips every window check.
    if (request_.directScan) return kStatusOk;
    SourceWindows w;
    SourceWindow(*this, "Reflection", 40832, 56128, w.reflectiveWidth, w.reflectiveHeight);
    SourceWindow(*this, "Positive", 40832, 50100, w.positiveWidth, w.positiveHeight);
    return CheckScanWindow(p, w);
}

StatusCode Scanner::ApplyScanParameter(const ScanParameter& p, uint8_t lamp,
                                       const uint8_t* agData) {
    request_.shadingFunctions = static_cast<uint8_t>(settings_.InitValue(profile::InitKey::ControlShadingFuncion, 0));
    const int32_t unit = settings_.UnitDpi();
    const bool high = p.xResolution >= 2400;
    if (!channel_.SetRegisterBits(reg::kHighResolution, high ? 1 : 0)) {
        return high ? kStatusLineSelectHigh : kStatusLineSelectLow;
    }
    std::memcpy(request_.scanParameterCopy, &p, sizeof request_.scanParameterCopy);
    // Before any SetLamp the lamp byte is 0 and names no source; the
    // request's own source kind then decides, so that a scan with a lamp
    // switched on by other means still selects a valid mode.
    if (lamp == kLampReflective || lamp == kLampFilm || lamp == kLampInfrared) {
        request_.currentSource = lamp;
    } else {
        request_.currentSource = (p.sourceKind == 1 || p.sourceKind == 2) ? kLampFilm : kLampReflective;
    }
    request_.agDataRef = reinterpret_cast<const uint16_t*>(agData);

    ScanGeometry& g = request_.requestedGeometry;
    const int32_t xDpi = p.xResolution;
    const int32_t yDpi = p.yResolution;
    // The staggered offsets come below, with the flags.
    g = MakeScanGeometry({
        .bitsPerPixel = p.bitsPerPixel,
        .xDpi = xDpi,
        .yDpi = yDpi,
        .xStart = static_cast<int32_t>(int64_t{p.left} * xDpi / unit),
        .yStart = yDpi > unit ? p.top : static_cast<int32_t>(int64_t{p.top} * yDpi / unit),
        .pixelsPerLine = static_cast<int32_t>(int64_t{p.width} * xDpi / unit),
        .lineCount = static_cast<int32_t>(int64_t{p.length} * yDpi / unit),
    });

    if (p.sourceKind == 1 || p.sourceKind == 2) {
        g.geometryFlags |= kGeometryTransparency;
        if (request_.currentSource == kLampInfrared) {
            request_.modeSource = kLampInfrared;
            request_.startEdgeIndex = 3;
        } else {
            request_.modeSource = kLampFilm;
            request_.startEdgeIndex = 2;
        }
    } else {
        g.geometryFlags |= kGeometryReflective;
        request_.modeSource = kLampReflective;
        if (p.sourceKind == 0) request_.startEdgeIndex = 0;
    }
    if (p.option15 == 1) g.geometryFlags |= kGeometryFilmGains;
    if (p.option17 == 1) g.geometryFlags |= kGeometryOption08;
    if (p.option18 == 1) g.geometryFlags |= kGeometryLowResolution;
    if (p.option19 & 0x80) g.geometryFlags |= kGeometryOption40;
    if (p.option19 & 0x40) g.geometryFlags |= kGeometryNoFeedSteps;
    g.geometryFlags |= kGeometryRealign;

    StatusCode modeStatus = kStatusOk;
    if (!SelectScanMode(request_.modeSource, g.bitsPerPixel, g.xDpi)) {
        modeStatus = request_.modeSource == kLampReflective ? kStatusModeReflective
                     : request_.modeSource == kLampFilm     ? kStatusModeFilm
                                                   : kStatusModeInfrared;
    }
    if (request_.modeSource == kLampFilm) {
        if (agData != nullptr) std::memcpy(request_.agDataCopy, agData, sizeof request_.agDataCopy);
        if (g.geometryFlags & kGeometryFilmGains) {
            for (int i = 0; i < 3; ++i) {
                request_.filmGains[i] = static_cast<float>(request_.agDataCopy[18 + i] / 4096.0);
            }
            // Unusable gains (0 or none set) leave the exposure as the mode
            // has it; the restore at scan start refuses them.
            if (calibrator_ != nullptr) (void)calibrator_->ApplyFilmGains(request_.filmGains);
        }
    }

    const profile::SettingList staggered = settings_.Staggered();
    g.lineOffsets = staggered.values;
    g.lineOffsetCount = staggered.count;
    // A grey scan reads the green rows only. The film sections list every
    // colour's rows for their grey modes too; re-aligned as one channel,
    // those would be taken as three pixel phases and every third column
    // would come from another line (vertical stripes): the green rows' part
    // of the list is the grey scan's. (Infrared is read in colour.)
    if (request_.currentSource != kLampInfrared) GreyRowOffsets(g);

    if (p.option19 & 0x10) {
        if (!channel_.SetRegisterBits(reg::kShadingEnable, 0)) return kStatusDirectScan;
        g.lineOffsetCount = 0;
        g.lineOffsets = nullptr;
        request_.directScan = true;
        g.geometryFlags |= kGeometryStillScan;
        g.xStart = 0;
    }
    request_.savedGeometry = g;
    if (!SelectCalibrationSet(request_.currentSource)) return kStatusCalibrationSet;
    return modeStatus;
}

namespace {

// The depths the read-out delivers: line art, grey, 16-bit grey, colour and
// 16-bit colour. Any other would be accepted by the mode selection and
// fail part-way through the scan.
bool IsScanDepth(uint8_t bits) { return bits == 1 || bits == 8 || bits == 16 || bits == 24 || bits == 48; }

}  // namespace

StatusCode SetScanParameterBody(Scanner& scanner, LibraryGlobals& g,
                                const ScanParameter& parameter) {
    // Refused before anything changes: a running scan reads with the
    // request it started with, and its registers must stay as they are.
    if (scanner.Session() != nullptr) return kStatusParametersDuringScan;
    if (!IsScanDepth(parameter.bitsPerPixel)) return kStatusBitDepth;
    // Whatever fails below leaves the request half applied: no scan may
    // start from it.
    g.parametersAccepted = 0;
    g.currentParameter = parameter;
    const bool is75 = parameter.xResolution == 75 && parameter.yResolution == 75;
    if (is75) {
        g.currentParameter.xResolution = 100;
        g.currentParameter.yResolution = 100;
    }
    StatusCode status = scanner.ValidateScanParameter(g.currentParameter);
    if (status != kStatusOk) return status;
    // The infrared channel is read as three 8-bit samples and reduced to one
    // 8-bit grey sample; any other depth would give lines of another size
    // than the read-out delivers and fail part-way through the scan, so it
    // is refused here, before anything is programmed. The lit lamp decides
    // the source whatever the request's source kind, so a reflective kind
    // under the infrared lamp is an infrared scan too (at 1 bit it handed
    // out no line, and every ReadScan answered success).
    if (!scanner.Request().directScan && g.currentLamp == kLampInfrared && parameter.bitsPerPixel != 8) {
        return kStatusInfraredDepth;
    }
    if (is75) {
        // Where no window check bounds the request (source kind 1, kinds 3
        // and above, direct scans) the raised window can pass 65535: refuse
        // it rather than let it wrap to a tiny one.
        const uint32_t width = ((g.currentParameter.width / 48u + 3u) / 4u) * 192u;
        const uint32_t length = ((g.currentParameter.length / 48u + 3u) / 4u) * 192u;
        if (width > 0xFFFFu || length > 0xFFFFu) return kStatusWindowTooLarge;
        RoundWindowFor75(g.currentParameter);
    }
    status = scanner.ApplyScanParameter(g.currentParameter, g.currentLamp, g.agData);
    if (status != kStatusOk) return status;
    ComputeLineSizes(parameter, g.currentParameter, g);
    g.parametersAccepted = 1;
    return kStatusOk;
}

void FillDataStatus(const Scanner& scanner, const LibraryGlobals& g, XtrDataStatus& record) {
    record.lineSize = g.lineSize;
    record.lines = static_cast<uint32_t>(g.outputLines);
    LineTimeInputs in;
    in.currentLamp = g.currentLamp;
    in.usbSpeed = scanner.Channel().usbSpeed;
    in.currentXResolution = g.currentParameter.xResolution;
    in.appliedParameter = scanner.Request().scanParameterCopy;
    in.agDataCopy = scanner.Request().agDataCopy;
    record.lineTime = DataStatusLineTime(in);
}

}  // namespace xtr::engine
