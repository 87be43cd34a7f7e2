// Scan start and stop: positioning, the scan registers, the start command,
// the reader thread; and the way back to idle.
#include <memory>
#include <new>

#include "device/bits.h"
#include "engine/scan_exports.h"
#include "engine/scan/scan_rules.h"
#include "platform/clock.h"
#include "platform/scan_claim.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

bool IsFilmSource(int32_t source) { return source == kLampFilm || source == kLampInfrared; }

// Step factor of register 0x67 bits 7-6.
int32_t StepFactor67(const Scanner& s) { return 1 << s.Channel().ShadowField(reg::kScanStepType); }

// Each step below fails the positioning when it answers 0.
#define XTR_TRY(step) \
    do {              \
        if (!(step)) return 0; \
    } while (0)

}  // namespace

// Film carriage to the film white light, then to the window's first line.
bool Scanner::PositionFilm(int32_t lead, int32_t white, int32_t rampUnits, int32_t scale,
                          bool highResolution) {
    const ScanGeometry& r = request_.requestedGeometry;
    bool home = false;
    XTR_TRY(SelectLamp(request_.currentSource));
    XTR_TRY(SetMotorOutputB(0, 0));
    XTR_TRY(SetMotorOutputA(1, 0));
    if (!highResolution) XTR_TRY(SetMotorOutputB(0, 0));
    XTR_TRY(IsAtHome(home));
    motion_.slowMoveFlag = 1;
    if (!home) {
        if (!MoveCarriage(1500) || !GoHome() || !WaitForHome(kMotorTimeoutMs)) {
            motion_.slowMoveFlag = 0;
            return false;
        }
    }
    motion_.slowMoveFlag = 0;
    if (highResolution) {
        XTR_TRY(SetMotorOutputA(0, 0));
        XTR_TRY(SetMotorOutputB(1, 0));
        XTR_TRY(channel_.SetRegisterBits(reg::kOutputLineA2, 0));
        XTR_TRY(IsAtHome(home));
        if (!home) {
            XTR_TRY(GoHome());
            XTR_TRY(WaitForHome(kMotorTimeoutMs));
        }
        XTR_TRY(SetMotorOutputA(0, 0));
    } else {
        XTR_TRY(SetMotorOutputB(1, 0));
        XTR_TRY(SetMotorOutputA(0, 0));
        XTR_TRY(IsAtHome(home));
        if (!home) {
            XTR_TRY(GoHome());
            XTR_TRY(WaitForHome(kMotorTimeoutMs));
            if (r.geometryFlags & kGeometryLowResolution) motion_.motorTableFlag = 1;
        }
        XTR_TRY(SetMotorOutputA(0, 0));
        platform::SleepMs(200);
    }
    XTR_TRY(SetMotorOutputB(1, white));
    XTR_TRY(SetMotorOutputA(1, 0));
    int32_t distance = WindowTopUnits(r, request_.scanParameterCopy, scale) - (white - lead) - rampUnits;
    // Film grey reads the green rows like a reflective grey scan and starts
    // 96 units later for the same reason (without it a grey film scan lay
    // 96 units above its window); infrared is read in colour.
    if (request_.currentSource == kLampFilm && r.bitsPerPixel <= 16) distance += 96;
    if (motion_.motorTableFlag == 1) distance -= 192;
    XTR_TRY(SetMotorOutputB(1, distance));
    XTR_TRY(SetMotorOutputA(1, 0));
    XTR_TRY(SetMotorOutputB(1, 0));
    return true;
}

// Reflective carriage from home to the window's first line.
bool Scanner::PositionReflective(int32_t lead, int32_t rampUnits, int32_t scale,
                                bool highResolution) {
    const ScanGeometry& r = request_.requestedGeometry;
    XTR_TRY(SetMotorOutputA(0, 0));
    // The distance below counts from home. A reflective scan sets register
    // 0x02 bit 5 so that the carriage returns by itself at scan end; should
    // it stand elsewhere all the same, it goes home first rather than
    // scanning the wrong part of the glass.
    bool home = false;
    XTR_TRY(IsAtHome(home));
    if (!home) {
        XTR_TRY(GoHome());
        XTR_TRY(WaitForHome(kMotorTimeoutMs));
    }
    int32_t distance = lead - rampUnits + WindowTopUnits(r, request_.scanParameterCopy, scale);
    // A grey scan reads the green rows, 96 units behind the colour rows'
    // reference: starting 96 units later puts its first line on the same
    // glass line.
    if (request_.currentSource == kLampReflective && r.bitsPerPixel <= 16) distance += 96;
    if (highResolution ? motion_.motorTableFlag == 1 : motion_.motorTableFlag != 0) distance -= 192;
    if (!highResolution && r.yDpi == 100) {
        // At 100 dpi the carriage does not move first: the feed of the scan
        // itself carries it to the first line.
        const int32_t feed = distance + (StepFactor67(*this) * settings_.InitValue(profile::InitKey::FeedLoadStep, 0)) / 2;
        if (!channel_.WriteRegister24(reg::kFeedLength, static_cast<uint32_t>(feed) & 0xFFFFFF)) return false;
        motion_.startFeedWritten = 1;
        return true;
    }
    return MoveCarriage(distance);
}

#undef XTR_TRY

// A scan start in named steps: the motion for the source; for a user scan
// its mode, calibration, position and gamma; then the window, motor and
// buffer registers of the working geometry, the start command, and the
// session with its reader.
StatusCode Scanner::StartScan() {
    const int32_t source = request_.currentSource;
    if (!PrepareScanMotion(IsFilmSource(source) ? kLampFilm : kLampReflective)) {
        return kStatusStartMotion;
    }
    const bool userScan = IsUserScan();
    motion_.startFeedWritten = 0;
    int32_t side = 0;
    if (request_.shadingFunctions & 0x02) {
        // The start-position search scan: no mode, positioning or gamma.
        if (!channel_.SetRegisterBits(reg::kMotorBit5, 1)) return kStatusStartSearchMotor;
    } else if (userScan) {
        if (const StatusCode mode = ProgramUserScanMode(source); mode != kStatusOk) return mode;
        if (!PositionForScan(source, side)) return kStatusStartPosition;
        platform::SleepMs(800);
        if (!UploadScanGamma()) return kStatusStartGamma;
        if (settings_.InitValue(profile::InitKey::FAUEnableShading, 0) == 0 &&
            !channel_.SetRegisterBits(reg::kShadingEnable, 0)) {
            return kStatusStartShadingOff;
        }
    }
    // Direct, calibration and warm-up scans are not positioned: no side
    // offset for them.
    if (!userScan) side = 0;
    if (!RestoreTimingRegisters()) return kStatusStartTiming;

    ScanLines lines;
    if (!PrepareWorkingGeometry(lines)) return kStatusStartLineTooLong;
    // The side offset is added by the window programming in read-out
    // pixels, once a start-position search has found the side edge.
    if (request_.sideEdgeOffset == 0) side = 0;
    if (!ProgramScanRegisters(side)) return kStatusStartRegisters;
    // The start command.
    if (!channel_.WriteRegister(reg::kStartCommand, 0xFF)) return kStatusStartCommand;
    platform::SleepMs(15);
    return StartReaderSession(lines);
}

bool Scanner::IsUserScan() const {
    return !request_.directScan && !request_.calibrationScan && !request_.warmupScan;
}

StatusCode Scanner::ProgramUserScanMode(int32_t source) {
    // The restore below finds the defects of this scan's calibration.
    for (auto& d : calibration_.defectReadout) d.clear();
    calibration_.defectSlotLead = 0;
    ScanGeometry& r = request_.requestedGeometry;
    if (!SelectScanMode(source, r.bitsPerPixel, r.xDpi)) return kStatusStartMode;
    if (source == kLampInfrared) {
        // Infrared is scanned as three 8-bit channels and reduced to one
        // by the read-out.
        if (!SelectLamp(kLampInfrared)) return kStatusStartMode;
        ScanWindow colour = WindowOf(r);
        colour.bitsPerPixel = 24;
        r = MakeScanGeometry(colour);
    }
    // AFE codes and shading memory from the cache file (film and infrared
    // also measure part of it again); no usable file, no scan: the code
    // callers know as "no calibration".
    if ((source == kLampReflective || IsFilmSource(source)) &&
        (calibrator_ == nullptr || !calibrator_->RestoreForScan(source, r.xDpi))) {
        return kStatusStartScan;
    }
    if (!channel_.SetRegisterBits(reg::kMotorBit5, 1)) return kStatusStartMode;
    if (IsFilmSource(source) && !channel_.SetRegisterBits(reg::kMotorBit5, 0)) return kStatusStartMode;
    return ProgramStepType(r.yDpi) && ProgramLineSelect(r) ? kStatusOk : kStatusStartMode;
}

bool Scanner::PositionForScan(int32_t source, int32_t& side) {
    const ScanGeometry& r = request_.requestedGeometry;
    const int32_t ramp = ComputeRampLength(r.yDpi);
    if (ramp < 0) return false;
    const int32_t rampUnits = 2 * ramp / StepFactor67(*this);
    // The carriage moves in whole units while the ramp and feed travel a
    // whole number of microsteps: the part of a unit that the division
    // drops would put the first line that much late (half a unit at 4800
    // and 9600 lines per inch: half a line and a line). The scan's feed is
    // shortened by those microsteps instead.
    motion_.feedTrim = ramp - rampUnits * StepFactor67(*this) / 2;
    if (r.yDpi <= 0) return false;
    const int32_t lead = request_.leadEdgeOffset + settings_.StartEdge(request_.startEdgeIndex, 0) -
                         StaggeredPairLead(r, settings_.modeDpi, settings_.UnitDpi(), kLineDelayCapacity);
    side = request_.sideEdgeOffset + settings_.StartEdge(request_.startEdgeIndex, 1);
    const int32_t white = settings_.CalibrationPos(1);
    const int32_t motorDpi = settings_.MotorDpi();
    const bool highResolution = r.yDpi > 2 * motorDpi;
    const int32_t scale = highResolution ? 1 : 2 * motorDpi / r.yDpi;
    return IsFilmSource(source) ? PositionFilm(lead, white, rampUnits, scale, highResolution)
                                : PositionReflective(lead, rampUnits, scale, highResolution);
}

bool Scanner::UploadScanGamma() {
    if (request_.requestedGeometry.bitsPerPixel > 24) {
        // 48 bits: the 16-bit tables are applied by the read-out.
        return channel_.SetRegisterBits(reg::kGammaEnable, 0);
    }
    uint8_t bytes[kGamma8Entries * 2];
    for (int c = 0; c < 3; ++c) {
        if (!gamma_.gammaTable8[c]) return false;
        for (size_t v = 0; v < kGamma8Entries; ++v) {
            bytes[2 * v] = static_cast<uint8_t>(gamma_.gammaTable8[c][v]);
            bytes[2 * v + 1] = static_cast<uint8_t>(gamma_.gammaTable8[c][v] >> 8);
        }
        if (!channel_.WriteMemory(gamma_.gammaAddress[c], sizeof bytes, bytes)) return false;
    }
    return channel_.SetRegisterBits(reg::kGammaEnable, 1);
}

bool Scanner::PrepareWorkingGeometry(ScanLines& lines) {
    // Working geometry with the line delays of the staggered rows.
    request_.workingGeometry = request_.requestedGeometry;
    ScanGeometry& w = request_.workingGeometry;
    // Line art in a mode whose rows come in staggered pairs (4800 dpi): the
    // device packs the bits as the rows deliver them, so every odd column
    // came from a line 8 units away. Such a scan reads re-aligned 8-bit grey
    // through the same gamma, averaged like grey, and is thresholded at the
    // device's level by the read-out.
    lines.lineArtThreshold = -1;
    if (w.bitsPerPixel == 1 && IsUserScan() && (w.geometryFlags & kGeometryRealign) && w.lineOffsetCount > 1) {
        w.bitsPerPixel = 8;
        lines.lineArtThreshold = channel_.registerShadow[reg::kThreshold];
    }
    // At 4800 dpi and above the read-out averages each pixel with its right
    // neighbour, and each pixel's photosite spans two units (the staggered
    // rows' pitch): both put a pixel's middle half a unit right of its place,
    // a whole pixel together. The window starts one pixel earlier; through
    // xStart, so that re-alignment still knows which pixels are odd.
    if (w.xDpi >= 4800 && w.lineOffsetCount > 1 && w.bitsPerPixel >= 8 && (w.geometryFlags & kGeometryRealign)) {
        w.xStart -= 1;
    }
    if (w.pixelsPerLine % 2 != 0) w.pixelsPerLine += 1;
    // Line art: the device packs every pixel it is given, eight to a byte.
    // The scan reads whole bytes: up to seven pixels more than asked, which
    // fill the caller's last byte and are cleared by the read-out (dropping
    // them instead lost up to seven columns of every line-art scan).
    if (w.bitsPerPixel == 1) w.pixelsPerLine = (w.pixelsPerLine + 7) / 8 * 8;
    lines.delaySpread = PrepareLineDelays(w, settings_.modeDpi, request_.lineDelays, kLineDelayCapacity);
    const int64_t lineBytes = int64_t{w.pixelsPerLine} * w.bitsPerPixel / 8;
    // A line that does not fit the ring buffer could never be delivered:
    // refuse the scan before the device is started.
    if (lineBytes <= 0 || lineBytes > kRingCapacity / 2) return false;
    w.bytesPerLine = static_cast<int32_t>(lineBytes);
    w.lineCount += lines.delaySpread + 1;
    lines.primeBytes = lines.delaySpread * w.bytesPerLine;
    lines.linesRemaining = w.lineCount;
    lines.readStarted = 0;
    return true;
}

bool Scanner::ProgramScanRegisters(int32_t side) {
    const ScanGeometry& w = request_.workingGeometry;
    const int32_t yDpi = request_.requestedGeometry.yDpi;
    if (!ProgramStepType(w.yDpi) || !ProgramPixelFormat(w) || !ProgramPixelWindow(w, side) ||
        !ProgramLineSelect(w)) {
        return false;
    }
    // The calibration's defects as columns of this scan (user scans only).
    calibration_.defectColumns.Clear();
    if (!request_.calibrationScan && !request_.warmupScan && !request_.directScan) {
        uint16_t end = 0;
        if (channel_.ReadRegister16(reg::kWindowEnd, end) && end > request_.pixelStart) {
            calibration_.defectColumns = MapDefectColumns(calibration_.defectReadout, request_.pixelStart,
                                                          end - request_.pixelStart,
                                                          static_cast<uint32_t>(std::max(w.pixelsPerLine, 0)),
                                                          calibration_.defectSlotLead);
        }
    }
    if (w.geometryFlags & kGeometryStillScan) {
        if (!ProgramStillScan(w)) return false;
    } else {
        if (!ProgramScanMotor(w) || !LoadScanFeedTable()) return false;
    }
    if (!ProgramBufferThreshold(w) || !ProgramBufferMode(w) ||
        !SetMotorCurrents(motion_.motorSource, yDpi) || !channel_.SetRegisterBits(reg::kStartBit0, 1) ||
        !channel_.SetRegisterBits(reg::kScanEnable, 1) || !channel_.SetRegisterBits(reg::kMoveBackward, 0) || !WaitMotorStop()) {
        return false;
    }
    if ((request_.shadingFunctions & 0x02) && !channel_.SetRegisterBits(reg::kShadingEnable, 0)) return false;
    if (!channel_.SetRegisterBits(reg::kHighResolution, yDpi >= 2400 ? 1 : 0)) return false;
    if (!request_.directScan && !WriteAfeOffsetGain()) return false;
    return true;
}

StatusCode Scanner::StartReaderSession(const ScanLines& lines) {
    std::unique_ptr<ScanSession> session(new (std::nothrow) ScanSession(this, kRingCapacity, lines));
    if (!session || !session->Valid() || session->Ring().Capacity() != kRingCapacity) {
        session_.reset();
        return kStatusReaderStart;
    }
    ScanSession* started = session.get();
    BeginSession(std::move(session));
    if (!started->StartReader(&Scanner::ReaderThread, started)) return kStatusReaderStart;
    return kStatusOk;
}

bool Scanner::ClearTimingRegisters() {
    if (!channel_.SetRegisterBits(reg::kTiming16Bit7, 0) || !channel_.SetRegisterBits(reg::kTiming18Bit4, 0) ||
        !channel_.SetRegisterBits(reg::kTiming1CBit7, 0) || !channel_.SetRegisterBits(reg::kTiming1CBit6, 0) ||
        !channel_.SetRegisterBits(reg::kTiming1CBit5, 0)) {
        return false;
    }
    for (uint8_t reg = 0x70; reg <= 0x7C; ++reg) {
        if (!channel_.WriteRegister(reg, 0)) return false;
    }
    return true;
}

bool Scanner::EndScan() {
    // The session's end stops and joins the reader before its ring and
    // read-out buffers go.
    session_.reset();
    request_.requestedGeometry.geometryFlags &= ~kGeometryOption08;
    const bool userScan = IsUserScan();
    if (!channel_.SetRegisterBits(reg::kScanControlLow, 0)) return false;
    if (userScan && !channel_.SetRegisterBits(reg::kWarmedUp, 0)) return false;
    if (!channel_.SetRegisterBits(reg::kGammaEnable, 0)) return false;
    if (!request_.directScan && !ClearTimingRegisters()) return false;
    gamma_.rawDumpCount = 0;
    gamma_.gammaDumpCount = 0;
    if (userScan && IsFilmSource(request_.currentSource)) {
        if (request_.currentSource == kLampInfrared) {
            request_.requestedGeometry.bitsPerPixel = 8;
            if (!SelectLamp(kLampNone) || !SelectLamp(kLampFilm)) return false;
        }
        bool home = false;
        if (!SetMotorOutputA(0, 0) || !SetMotorOutputB(1, -settings_.CalibrationPos(1)) || !IsAtHome(home) ||
            !SetMotorOutputA(1, 0) || !channel_.SetRegisterBits(reg::kOutputLineA2, 0) || !SetMotorOutputB(1, 0)) {
            return false;
        }
        motion_.noWaitAfterMove = 1;
        const int ok = home ? 1 : GoHome();
        motion_.noWaitAfterMove = 0;
        if (!ok) return false;
    }
    if (request_.calibrationScan && channel_.usbSpeed == 1 && !channel_.SetRegisterBits(reg::kMotorBit6, 0)) return false;
    return SetLampTimer(lamp_.lampTimer);
}

void AbandonScan(Scanner& scanner, LibraryGlobals& g) {
    // Only a session that exists is touched: an unlocked MoveCarriage1 on
    // another thread may be reading the (empty) session pointer.
    if (scanner.Session() != nullptr) scanner.DropSession();
    g.conversionBuffer.reset();
    g.scanningFlag = 0;
    platform::ReleaseScanClaim();
}

StatusCode StartScanExBody(Scanner& scanner, LibraryGlobals& g) {
    // A scan whose reader or ring buffer still lives must be stopped first:
    // starting over would free the ring under the running reader thread.
    // Refused before anything of the running scan is touched.
    if (scanner.Session() != nullptr) return kStatusScanRunning;
    // A scan of a request that was never accepted has no line sizes: it
    // would run and nobody could read it.
    if (g.parametersAccepted == 0) return kStatusNoScanParameters;
    // Another process's scan owns the device until it stops (or that
    // process dies).
    // A failed start of this process still holds the claim until its stop.
    if (g.scanningFlag == 0 && !platform::TryClaimScan()) return kStatusScannerBusy;
    // Set before anything can fail, so that StopScanEx still runs the stop
    // (and gives the claim back).
    g.scanningFlag = 1;
    if (g.convert75) {
        g.conversionLinesLeft = 0;
        g.outputLinesLeft = g.outputLines;
        const int32_t bytes = g.outputLineBytes > 0 ? 3 * g.outputLineBytes : 0;
        g.conversionBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes) + 1]());
        if (!g.conversionBuffer) return kStatusStartConversion;
    }
    return scanner.StartScan();
}

StatusCode StopScanExBody(Scanner& scanner, LibraryGlobals& g) {
    if (g.scanningFlag == 1) {
        g.conversionBuffer.reset();
        const int ok = scanner.EndScan();
        const StatusCode status =
            ok ? kStatusOk : (g.deviceLines != 0 ? kStatusStopLinesExpected : kStatusStopNoLines);
        g.scanningFlag = 0;
        platform::ReleaseScanClaim();
        if (status != kStatusOk) return status;
    } else if (g.warmupCount != 0) {
        // A warm-up was left unfinished: bring the carriage back.
        if (g.currentLamp == kLampReflective) {
            (void)scanner.MoveCarriage(-800);
        } else {
            (void)scanner.GoHome();
        }
    }
    g.warmupCount = 0;
    return kStatusOk;
}

}  // namespace xtr::engine
