// The calibration driver: one pass puts mode, carriage and lamp where the
// reference is, runs the AFE calibration, white and dark shading (which
// stores the cache file), and puts back what it changed.
#include <cstring>
#include <new>

#include "calibration/calibration_exports.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {
// The registers a calibration pass saves at its start and writes back at its
// end.
constexpr uint8_t kWrittenBack[4] = {reg::kScanEnable.reg, reg::kMotorControl, reg::kLineSelect.reg,
                                     reg::kTableMultiplierRegister};
}  // namespace

bool Scanner::SetCalibrationGeometry() {
    ScanGeometry& g = request_.requestedGeometry;
    const int32_t speed = settings_.SensorSpeed();
    g.xDpi = settings_.SensorDpi() / speed;
    g.xStart = 0;
    g.yStart = 0;
    g.pixelsPerLine = settings_.MaxPixel() / speed;
    return true;
}

void Scanner::FreeCalibrationBuffer() {
    calibration_.calibrationBuffer.reset();
    calibration_.shadingTable = nullptr;
    calibration_.calibrationRawSize = 0;
    calibration_.shadingTableWords = 0;
}

bool Scanner::AllocateCalibrationBuffer() {
    FreeCalibrationBuffer();
    const ScanGeometry& g = request_.requestedGeometry;
    if (g.bytesPerLine <= 0 || g.lineCount <= 0) return false;
    const uint64_t raw = uint64_t(uint32_t(g.bytesPerLine)) * uint32_t(g.lineCount);
    const uint64_t words = g.bitsPerPixel == 48 ? uint64_t(uint32_t(g.bytesPerLine)) : 3ull * uint32_t(g.bytesPerLine);
    // The whole sensor line at 48 bits for a few hundred lines is far below
    // this; anything above comes from a broken profile.
    constexpr uint64_t kLimit = 256ull << 20;
    if (raw + 2 * words + 1000 > kLimit) return false;
    const size_t total = static_cast<size_t>((raw + 2 * words + 1000 + 1) / 2);
    calibration_.calibrationBuffer.reset(new (std::nothrow) uint16_t[total]);
    if (!calibration_.calibrationBuffer) return false;
    calibration_.calibrationRawSize = static_cast<uint32_t>(raw);
    calibration_.shadingTableWords = static_cast<uint32_t>(words);
    // The raw area holds whole 16-bit samples (bytesPerLine is even at 48
    // bits and at 16), so the table starts on a word.
    calibration_.shadingTable = calibration_.calibrationBuffer.get() + (raw + 1) / 2;
    return true;
}

namespace {

// What a pass changes and puts back, also when it fails: a calibration that
// stops half-way must not leave user scans shifted (side offset 0), running
// as calibration scans, or with the calibration's window.
class CalibrationScope {
public:
    explicit CalibrationScope(Scanner& s) : s_(s), geometry_(s.Request().requestedGeometry), side_(s.Request().sideEdgeOffset) {}
    ~CalibrationScope() {
        s_.SetSideEdgeOffset(side_);
        s_.SetRequestedGeometry(geometry_);
        s_.SetCalibrationScan(false);
        s_.FreeCalibrationBuffer();
    }
    CalibrationScope(const CalibrationScope&) = delete;
    CalibrationScope& operator=(const CalibrationScope&) = delete;

private:
    Scanner& s_;
    ScanGeometry geometry_;
    uint16_t side_;
};

bool IsTransparency(uint8_t source) { return source == kLampFilm || source == kLampInfrared; }

}  // namespace

StatusCode Scanner::DarkShadingFailure(StatusCode passCode) const {
    return calibration_.cacheNotStored ? kStatusCalibrationNotStored : passCode;
}

StatusCode Scanner::RunCalibration(uint16_t resolution, uint8_t source, uint8_t bits) {
    CalibrationScope scope(*this);
    request_.currentSource = source;
    request_.shadingFunctions = 0x0D;
    if (!channel_.SetRegisterBits(reg::kStartBit2, 1)) return kStatusCalibrateFeedBit;
    const int32_t modeBits = bits == 48 ? 48 : bits == 8 ? 16 : 0;
    bool home = false;
    switch (source) {
        case kLampReflective:
            if (!SetMotorOutputA(0, 0)) return kStatusCalibrateReflectiveOutputA;
            if (!IsAtHome(home)) return kStatusCalibrateReflectiveHome;
            if (home && !MoveCarriage(settings_.CalibrationPos(0))) return kStatusCalibrateReflectiveMove;
            if (!SelectScanMode(1, modeBits, resolution)) return kStatusCalibrateReflectiveMode;
            break;
        case kLampFilm:
            if (!SelectScanMode(4, modeBits, resolution)) return kStatusCalibrateFilmMode;
            if (!SelectLamp(kLampFilm)) return kStatusCalibrateFilmLamp;
            if (!SetMotorOutputA(0, 0) || !SetMotorOutputB(1, 0)) return kStatusCalibrateFilmOutputs;
            if (!IsAtHome(home)) return kStatusCalibrateFilmHome;
            if (home && !SetMotorOutputB(1, settings_.CalibrationPos(1))) return kStatusCalibrateFilmMove;
            break;
        case kLampInfrared:
            if (!SelectScanMode(8, modeBits, resolution)) return kStatusCalibrateInfraredMode;
            if (!SelectLamp(kLampInfrared)) return kStatusCalibrateInfraredLamp;
            if (!SetMotorOutputA(0, 0) || !SetMotorOutputB(1, 0)) return kStatusCalibrateInfraredOutputs;
            if (!IsAtHome(home)) return kStatusCalibrateInfraredHome;
            if (home && !MoveCarriage(settings_.CalibrationPos(1))) return kStatusCalibrateInfraredMove;
            break;
        default:
            if (!SelectScanMode(request_.currentSource, modeBits, resolution)) return kStatusCalibrateOtherMode;
            break;
    }
    (void)SelectCalibrationSet(source);
    // Scan control, motor control, line select and the table multiplier,
    // written back when the pass ends.
    const uint8_t saved[4] = {channel_.registerShadow[kWrittenBack[0]], channel_.registerShadow[kWrittenBack[1]],
                              channel_.registerShadow[kWrittenBack[2]], channel_.registerShadow[kWrittenBack[3]]};

    ScanGeometry& g = request_.requestedGeometry;
    g.bitsPerPixel = bits == 48 ? 48 : 16;
    if (source == kLampInfrared) g.bitsPerPixel = 48;  // infrared is calibrated as 16-bit RGB
    (void)SetCalibrationGeometry();
    request_.calibrationScan = 1;
    g.geometryFlags = (g.geometryFlags & ~kGeometryNoFeedSteps) | kGeometryReflective;

    if (request_.shadingFunctions & 0x01) {
        calibration_.savedSideEdgeOffset = request_.sideEdgeOffset;
        request_.sideEdgeOffset = 0;
        const int ok = CalibrateAfe();
        request_.sideEdgeOffset = calibration_.savedSideEdgeOffset;
        if (!ok) return kStatusCalibrateAfe;
        // The AFE pass measures over the sensor's own 41600 cells; the
        // shading passes and the table they store cover the profile's
        // "MaxPixel", the window the restore at scan start expects (with
        // another "MaxPixel" the two once disagreed and every scan refused
        // the table).
        (void)SetCalibrationGeometry();
    }
    const int32_t unit = settings_.UnitDpi();
    if (IsTransparency(source)) {
        // Only the middle of the line: two inches in, four inches shorter.
        g.xStart = static_cast<int32_t>(int64_t{g.xDpi} * 9600 / unit);
        g.pixelsPerLine -= static_cast<int32_t>(int64_t{g.xDpi} * 19200 / unit);
    }
    g.yDpi = IsTransparency(source) ? 2400 : g.xDpi;
    g.bytesPerLine = static_cast<int32_t>(int64_t{g.pixelsPerLine} * g.bitsPerPixel / 8);
    g.lineCount = std::max(settings_.DarkShading(3), settings_.WhiteShading(3));
    // A window or line count the profile made unusable fails like the
    // shading pass it would have broken.
    if (!AllocateCalibrationBuffer()) return kStatusCalibrateWhiteShading;
    calibration_.savedSideEdgeOffset = request_.sideEdgeOffset;
    request_.sideEdgeOffset = 0;

    if (request_.shadingFunctions & 0x08) {
        if (!SelectLamp(source)) return kStatusCalibrateWhiteLamp;
        if (IsTransparency(source) && !SetMotorOutputA(1, 0)) return kStatusCalibrateWhiteOutputA;
        if (!CalibrateWhiteShading()) return kStatusCalibrateWhiteShading;
    }
    calibration_.cacheNotStored = false;
    if (request_.shadingFunctions & 0x04) {
        switch (source) {
            case kLampReflective:
                if (!SelectLamp(kLampNone)) return kStatusCalibrateReflectiveDarkLampOff;
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateReflectiveDark);
                if (!SelectLamp(kLampReflective)) return kStatusCalibrateReflectiveDarkLampOn;
                break;
            case kLampFilm:
                // The film lamp stays on: the holder's dark is the film's.
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateFilmDark);
                if (!SelectLamp(kLampFilm)) return kStatusCalibrateFilmDarkLampOn;
                break;
            case kLampInfrared:
                if (!SelectLamp(kLampNone)) return kStatusCalibrateInfraredDarkLampOff;
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateInfraredDark);
                if (!SelectLamp(kLampInfrared)) return kStatusCalibrateInfraredDarkLampOn;
                break;
            default:
                if (!SelectLamp(kLampNone)) return kStatusCalibrateOtherDarkLampOff;
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateOtherDark);
                if (!SelectLamp(kLampReflective)) return kStatusCalibrateOtherDarkLampOn;
                break;
        }
    }
    request_.sideEdgeOffset = calibration_.savedSideEdgeOffset;
    const StatusCode codes[4] = {kStatusCalibrateWriteBack01, kStatusCalibrateWriteBack02, kStatusCalibrateWriteBack1E, kStatusCalibrateWriteBack9D};
    for (int i = 0; i < 4; ++i) {
        if (!channel_.WriteRegister(kWrittenBack[i], saved[i])) return codes[i];
    }
    return kStatusOk;
}

}  // namespace xtr::engine

namespace xtr::calibration {

uint16_t RoundUpTo600(uint16_t resolution) {
    return static_cast<uint16_t>(resolution + (600 - resolution % 600) % 600);
}

engine::StatusCode DoCalibrationBody(engine::Scanner& scanner, const engine::LibraryGlobals& globals,
                                     uint8_t type, uint8_t kind, bool& ranPass) {
    struct Pass {
        uint16_t resolution;
        uint8_t source;
        uint8_t bits;
        uint32_t sleepBeforeMs;
    };
    Pass passes[3] = {};
    int count = 0;
    if ((kind == 2 || kind == 3) && type <= 3) {
        if (type == 1 || type == 3) {
            passes[count++] = {4800, 4, 48, 0};
        } else if (type == 2) {
            passes[count++] = {2400, 8, 8, 0};
        } else if (kind == 2) {
            passes[count++] = {1200, 1, 48, 10000};
            passes[count++] = {2400, 1, 48, 1000};
            passes[count++] = {4800, 1, 48, 1000};
        } else {
            passes[count++] = {RoundUpTo600(globals.currentParameter.xResolution), 1, 48, 0};
        }
    }
    ranPass = count > 0;
    // A calibration holds for the lamp it was made with: it is made only
    // with a steady one. (A front end that calibrates right after lighting
    // the lamp, or with another lamp warmed, would keep a dim lamp's
    // calibration, and every later scan would come out too bright.) A
    // device that fails here fails the pass's own first step as well, which
    // reports it.
    if (count > 0) (void)scanner.SettleLampForCalibration(passes[0].source);
    for (int i = 0; i < count; ++i) {
        if (passes[i].sleepBeforeMs != 0) platform::SleepMs(passes[i].sleepBeforeMs);
        const engine::StatusCode status = scanner.RunCalibration(passes[i].resolution, passes[i].source, passes[i].bits);
        if (status != engine::kStatusOk) return status;
    }
    return engine::kStatusOk;
}

}  // namespace xtr::calibration
