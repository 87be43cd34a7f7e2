// The calibration driver: one pass puts mode, carriage and lamp where the
// reference is, runs the AFE calibration, white and dark shading (which
// stores the cache file), and puts back what it changed.
#include <cstring>
#include <new>

#include "calibration/calibration.h"
#include "calibration/calibration_exports.h"
#include "platform/clock.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace {
// The registers a calibration pass saves at its start and writes back at its
// end.
constexpr uint8_t kWrittenBack[4] = {reg::kScanEnable.reg, reg::kMotorControl, reg::kLineSelect.reg,
                                     reg::kTableMultiplierRegister};
}  // namespace

Calibration::Calibration(Scanner& scanner) : s_(scanner) { s_.AttachCalibrator(this); }

Calibration::~Calibration() {
    if (s_.CalibrationPart() == this) s_.AttachCalibrator(nullptr);
}

ScanGeometry CalibrationGeometry(const Scanner& s, const ScanGeometry& from) {
    ScanWindow w = WindowOf(from);
    const int32_t speed = s.Settings().SensorSpeed();
    w.xDpi = s.Settings().SensorDpi() / speed;
    w.xStart = 0;
    w.yStart = 0;
    w.pixelsPerLine = s.Settings().MaxPixel() / speed;
    return MakeScanGeometry(w);
}

void Calibration::SetCalibrationGeometry() { s_.SetRequestedGeometry(CalibrationGeometry(s_, Geometry())); }

void Calibration::FreeCalibrationBuffer() {
    work_.calibrationBuffer.reset();
    work_.shadingTable = nullptr;
    work_.calibrationRawSize = 0;
    work_.shadingTableWords = 0;
}

bool Calibration::AllocateCalibrationBuffer() {
    FreeCalibrationBuffer();
    const ScanGeometry& g = Geometry();
    if (g.bytesPerLine <= 0 || g.lineCount <= 0) return false;
    const uint64_t raw = uint64_t(uint32_t(g.bytesPerLine)) * uint32_t(g.lineCount);
    const uint64_t words = g.bitsPerPixel == 48 ? uint64_t(uint32_t(g.bytesPerLine)) : 3ull * uint32_t(g.bytesPerLine);
    // The whole sensor line at 48 bits for a few hundred lines is far below
    // this; anything above comes from a broken profile.
    constexpr uint64_t kLimit = 256ull << 20;
    if (raw + 2 * words + 1000 > kLimit) return false;
    const size_t total = static_cast<size_t>((raw + 2 * words + 1000 + 1) / 2);
    work_.calibrationBuffer.reset(new (std::nothrow) uint16_t[total]);
    if (!work_.calibrationBuffer) return false;
    work_.calibrationRawSize = static_cast<uint32_t>(raw);
    work_.shadingTableWords = static_cast<uint32_t>(words);
    // The raw area holds whole 16-bit samples (bytesPerLine is even at 48
    // bits and at 16), so the table starts on a word.
    work_.shadingTable = work_.calibrationBuffer.get() + (raw + 1) / 2;
    return true;
}

namespace {

bool IsTransparency(uint8_t source) { return source == kLampFilm || source == kLampInfrared; }

}  // namespace

StatusCode Calibration::DarkShadingFailure(StatusCode passCode) const {
    return work_.cacheNotStored ? kStatusCalibrationNotStored : passCode;
}

StatusCode Calibration::RunPass(uint16_t resolution, uint8_t source, uint8_t bits) {
    // A calibration that stops half-way must not leave user scans shifted
    // (side offset 0), running as calibration scans, or with the
    // calibration's window.
    PassScope scope(*this);
    device::UsbChannel& channel = s_.Channel();
    const profile::ProfileSettings& settings = s_.Settings();
    s_.SetScanSource(source);
    s_.SetShadingFunctions(0x0D);
    if (!channel.SetRegisterBits(reg::kStartBit2, 1)) return kStatusCalibrateFeedBit;
    const int32_t modeBits = bits == 48 ? 48 : bits == 8 ? 16 : 0;
    bool home = false;
    switch (source) {
        case kLampReflective:
            if (!s_.SetMotorOutputA(0, 0)) return kStatusCalibrateReflectiveOutputA;
            if (!s_.IsAtHome(home)) return kStatusCalibrateReflectiveHome;
            if (home && !s_.MoveCarriage(settings.CalibrationPos(0))) return kStatusCalibrateReflectiveMove;
            if (!s_.SelectScanMode(1, modeBits, resolution)) return kStatusCalibrateReflectiveMode;
            break;
        case kLampFilm:
            if (!s_.SelectScanMode(4, modeBits, resolution)) return kStatusCalibrateFilmMode;
            if (!s_.SelectLamp(kLampFilm)) return kStatusCalibrateFilmLamp;
            if (!s_.SetMotorOutputA(0, 0) || !s_.SetMotorOutputB(1, 0)) return kStatusCalibrateFilmOutputs;
            if (!s_.IsAtHome(home)) return kStatusCalibrateFilmHome;
            if (home && !s_.SetMotorOutputB(1, settings.CalibrationPos(1))) return kStatusCalibrateFilmMove;
            break;
        case kLampInfrared:
            if (!s_.SelectScanMode(8, modeBits, resolution)) return kStatusCalibrateInfraredMode;
            if (!s_.SelectLamp(kLampInfrared)) return kStatusCalibrateInfraredLamp;
            if (!s_.SetMotorOutputA(0, 0) || !s_.SetMotorOutputB(1, 0)) return kStatusCalibrateInfraredOutputs;
            if (!s_.IsAtHome(home)) return kStatusCalibrateInfraredHome;
            if (home && !s_.MoveCarriage(settings.CalibrationPos(1))) return kStatusCalibrateInfraredMove;
            break;
        default:
            if (!s_.SelectScanMode(s_.Request().currentSource, modeBits, resolution)) return kStatusCalibrateOtherMode;
            break;
    }
    (void)s_.SelectCalibrationSet(source);
    // Scan control, motor control, line select and the table multiplier,
    // written back when the pass ends.
    const uint8_t saved[4] = {channel.registerShadow[kWrittenBack[0]], channel.registerShadow[kWrittenBack[1]],
                              channel.registerShadow[kWrittenBack[2]], channel.registerShadow[kWrittenBack[3]]};

    EditWindow([&](ScanWindow& g) {
        g.bitsPerPixel = bits == 48 ? 48 : 16;
        if (source == kLampInfrared) g.bitsPerPixel = 48;  // infrared is calibrated as 16-bit RGB
    });
    SetCalibrationGeometry();
    scope.scan.Mark(true);
    EditWindow([](ScanWindow& g) {
        g.geometryFlags = (g.geometryFlags & ~kGeometryNoFeedSteps) | kGeometryReflective;
    });

    if (s_.Request().shadingFunctions & 0x01) {
        scope.scan.HoldSideAtZero();
        const int ok = CalibrateAfe();
        scope.scan.PutSideBack();
        if (!ok) return kStatusCalibrateAfe;
        // The AFE pass measures over the sensor's own 41600 cells; the
        // shading passes and the table they store cover the profile's
        // "MaxPixel", the window the restore at scan start expects (with
        // another "MaxPixel" the two once disagreed and every scan refused
        // the table).
        SetCalibrationGeometry();
    }
    const int32_t unit = settings.UnitDpi();
    EditWindow([&](ScanWindow& g) {
        // Film and infrared: only the middle of the line.
        if (IsTransparency(source)) {
            g.xStart = TransparencyWindowStart(g.xDpi, unit);
            g.pixelsPerLine -= TransparencyWindowTrim(g.xDpi, unit);
        }
        g.yDpi = IsTransparency(source) ? 2400 : g.xDpi;
        g.lineCount = std::max(settings.DarkShading(3), settings.WhiteShading(3));
    });
    // A window or line count the profile made unusable fails like the
    // shading pass it would have broken.
    if (!AllocateCalibrationBuffer()) return kStatusCalibrateWhiteShading;
    scope.scan.HoldSideAtZero();

    if (s_.Request().shadingFunctions & 0x08) {
        if (!s_.SelectLamp(source)) return kStatusCalibrateWhiteLamp;
        if (IsTransparency(source) && !s_.SetMotorOutputA(1, 0)) return kStatusCalibrateWhiteOutputA;
        if (!CalibrateWhiteShading()) return kStatusCalibrateWhiteShading;
    }
    work_.cacheNotStored = false;
    if (s_.Request().shadingFunctions & 0x04) {
        switch (source) {
            case kLampReflective:
                if (!s_.SelectLamp(kLampNone)) return kStatusCalibrateReflectiveDarkLampOff;
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateReflectiveDark);
                if (!s_.SelectLamp(kLampReflective)) return kStatusCalibrateReflectiveDarkLampOn;
                break;
            case kLampFilm:
                // The film lamp stays on: the holder's dark is the film's.
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateFilmDark);
                if (!s_.SelectLamp(kLampFilm)) return kStatusCalibrateFilmDarkLampOn;
                break;
            case kLampInfrared:
                if (!s_.SelectLamp(kLampNone)) return kStatusCalibrateInfraredDarkLampOff;
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateInfraredDark);
                if (!s_.SelectLamp(kLampInfrared)) return kStatusCalibrateInfraredDarkLampOn;
                break;
            default:
                if (!s_.SelectLamp(kLampNone)) return kStatusCalibrateOtherDarkLampOff;
                if (!CalibrateDarkShading()) return DarkShadingFailure(kStatusCalibrateOtherDark);
                if (!s_.SelectLamp(kLampReflective)) return kStatusCalibrateOtherDarkLampOn;
                break;
        }
    }
    scope.scan.PutSideBack();
    const StatusCode codes[4] = {kStatusCalibrateWriteBack01, kStatusCalibrateWriteBack02, kStatusCalibrateWriteBack1E, kStatusCalibrateWriteBack9D};
    for (int i = 0; i < 4; ++i) {
        if (!channel.WriteRegister(kWrittenBack[i], saved[i])) return codes[i];
    }
    return kStatusOk;
}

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
    // The library always attaches its calibration part; without one a pass
    // fails at its first step.
    engine::Calibrator* part = scanner.CalibrationPart();
    if (count > 0 && part == nullptr) return engine::kStatusCalibrateFeedBit;
    for (int i = 0; i < count; ++i) {
        if (passes[i].sleepBeforeMs != 0) platform::SleepMs(passes[i].sleepBeforeMs);
        const engine::StatusCode status = part->RunPass(passes[i].resolution, passes[i].source, passes[i].bits);
        if (status != engine::kStatusOk) return status;
    }
    return engine::kStatusOk;
}

}  // namespace xtr::calibration
