// Lamp warm-up, lamp detection and the body of the SetLamp export.
//
// A warm-up is a sequence of SetLamp calls: the first switches the lamp on
// and answers 0xA400; each later one takes one still sample line of the lit
// lamp and answers 0xA4nn until the lamp is bright and stable (or a time or
// pass limit ends it). SetLamp 0xFF instead scans a strip and tells whether a
// lit film frame lies under the transparency unit.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/library_globals.h"
#include "engine/scanner.h"
#include "platform/clock.h"
#include "platform/shared_block.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

// Codes of SetLamp itself.
constexpr uint8_t kSearchAttempts = 2;

// Answers of the lamp detection and the warm-up.
// The reflective lamp staying dark has no answer of its own in the warm-up
// rules (it would run into the time limit and count as warm); it gets the
// dark-lamp family's next code so a front end never calibrates with no light.

// DetectLamp steps.

// SwitchLamp steps.


// The detection strip: 850 x 280 pixels of 24-bit colour at 300 dpi.
constexpr int32_t kDetectDpi = 300;
constexpr int32_t kDetectPixels = 850;
constexpr int32_t kDetectLines = 280;
constexpr int32_t kDetectBytesPerLine = kDetectPixels * 3;
constexpr int32_t kDetectXStart = 900;
constexpr int32_t kDetectMoveUnits = 2400;  // half an inch down the glass

// The warm-up sample: one still line at 600 dpi.
constexpr int32_t kSampleDpi = 600;
constexpr int32_t kSampleXStart = 100;
constexpr int32_t kSampleFirstPixel = 4;  // the first pixels of the line are not looked at
constexpr int64_t kSampleMaxPixels = 5200;  // the whole sensor at 600 dpi

constexpr uint32_t kInitializeSettleMs = 1000;
constexpr uint32_t kElapsedCeilingS = 1800;  // a larger elapsed time reads as a wrapped tick: 0

// Pass limits of the measured warm-up.
constexpr int kLatePasses = 10;
constexpr uint32_t kLateSeconds = 10;
constexpr int kLimitPasses = 29;
constexpr uint32_t kLimitSeconds = 29;
constexpr int kSlowLimitPasses = 89;
constexpr uint32_t kSlowLimitSeconds = 89;
constexpr int32_t kDarkLevel = 15;  // all maxima below this: the lamp does not light

// warmupCount is a byte and 0xA4nn keeps the count in the low byte: a
// counted warm-up never runs past this pass, whatever the profile asks.
constexpr int kLastCountedPass = 254;

// Sets a scan-kind flag for the life of the scope, so that a failed step can
// never leave it set (a flag left at 1 would make the next user scan skip its
// positioning and calibration).
class ScanKindFlag {
public:
    explicit ScanKindFlag(int32_t& flag) : flag_(flag) { flag_ = 1; }
    ~ScanKindFlag() { flag_ = 0; }
    ScanKindFlag(const ScanKindFlag&) = delete;
    ScanKindFlag& operator=(const ScanKindFlag&) = delete;

private:
    int32_t& flag_;
};

bool IsFilmLamp(int32_t lamp) { return (lamp & kLampFilm) != 0; }
bool IsInfraredLamp(int32_t lamp) { return (lamp & kLampInfrared) != 0; }

}  // namespace

// Reads `bytes` of the running reference scan; when the read fails while the
// reader thread still runs, the scan is ended here so that no reader is left
// behind for the next scan start to trip over.
StatusCode Scanner::ReadReferenceLines(uint8_t* destination, int32_t bytes) {
    const StatusCode code = ReadImageBytes(destination, bytes);
    if (code != kStatusOk && session_ && session_->HasReader()) (void)EndScan();
    return code;
}

StatusCode Scanner::DetectLamp() {
    // 1. The strip: 300 dpi colour, 850 pixels from 900, 280 lines.
    requestedGeometry.xStart = kDetectXStart;
    requestedGeometry.yStart = 0;
    requestedGeometry.xDpi = kDetectDpi;
    requestedGeometry.yDpi = kDetectDpi;
    requestedGeometry.bitsPerPixel = 24;
    requestedGeometry.pixelsPerLine = kDetectPixels;
    requestedGeometry.bytesPerLine = kDetectBytesPerLine;
    requestedGeometry.lineCount = kDetectLines;
    requestedGeometry.geometryFlags = 0;
    requestedGeometry.one = 1;
    requestedGeometry.lineOffsets = nullptr;
    requestedGeometry.lineOffsetCount = 0;
    shadingFunctions = 0x0F;

    // 2. Scan with the lamp that is lit; the reflective lamp when none is.
    int32_t lit = kLampNone;
    if (GetLampState(lit) != kStatusOk) return kStatusDetectLampState;
    if (lit == kLampNone) lit = kLampReflective;

    // 3. Mode, output line A off, carriage half an inch down.
    if (!SelectScanMode(lit, 48, kDetectDpi)) return kStatusDetectScanMode;
    if (!SetRegisterBits(reg::kOutputLineA, 1)) return kStatusDetectOutputA;
    // The strip is half an inch from home, but the carriage need not be at
    // home now (a film warm-up ends over the unit's light, an earlier
    // detection after its strip): a move relative to anywhere else would
    // scan the wrong place, so the carriage goes home first.
    bool home = false;
    if (!IsAtHome(home)) return kStatusDetectMove;
    if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusDetectMove;
    if (!MoveCarriage(kDetectMoveUnits)) return kStatusDetectMove;

    // 4. Fixed AFE codes: the detection needs contrast, not calibration.
    (void)SetAfeGains(250, 250, 250);
    (void)SetAfeOffsets(64, 64, 64);
    if (!WriteAfeOffsetGain()) return kStatusDetectAfe;

    // 5. The strip, uncorrected (shading off).
    if (!SetRegisterBits(reg::kShadingEnable, 0)) return kStatusDetectShadingOff;
    if (!WaitMotorStop()) return kStatusDetectMotorWait;
    std::vector<uint8_t> image(static_cast<size_t>(kDetectBytesPerLine) * kDetectLines);
    {
        ScanKindFlag calibrating(calibrationScan);
        if (StartScan() != kStatusOk) return kStatusDetectStart;
        if (ReadReferenceLines(image.data(), static_cast<int32_t>(image.size())) != kStatusOk) {
            return kStatusDetectRead;
        }
        if (!EndScan()) return kStatusDetectEnd;
    }

    // 6.-9. Stretch, compare a central window with its surround, select.
    const bool film = LooksLikeLitFilm(image.data(), kDetectPixels, kDetectLines);
    if (film) {
        if (!SelectLamp(kLampFilm)) return kStatusDetectSelectFilm;
        return kStatusDetectFilm;
    }
    if (!SelectLamp(kLampReflective)) return kStatusDetectSelectReflective;
    return kStatusDetectReflective;
}

bool Scanner::LooksLikeLitFilm(uint8_t* image, int32_t pixels, int32_t lines) {
    const size_t bytesPerLine = static_cast<size_t>(pixels) * 3;
    const size_t samples = bytesPerLine * static_cast<size_t>(lines);

    // Stretch each channel to 0..255 over the whole image. A channel that is
    // dark everywhere, bright everywhere or flat is not stretched up: its
    // limits become 255 and/or 0 (so the span never reaches 0 either).
    for (int c = 0; c < 3; ++c) {
        int32_t maximum = 0;
        int32_t minimum = 255;
        for (size_t i = static_cast<size_t>(c); i < samples; i += 3) {
            maximum = std::max<int32_t>(maximum, image[i]);
            minimum = std::min<int32_t>(minimum, image[i]);
        }
        if (maximum < 30) maximum = 255;
        if (minimum > 128) minimum = 0;
        if (maximum - minimum < 20) {
            maximum = 255;
            minimum = 0;
        }
        const double scale = 255.0 / static_cast<double>(maximum - minimum);
        for (size_t i = static_cast<size_t>(c); i < samples; i += 3) {
            const double v = scale * static_cast<double>(image[i] - minimum);
            image[i] = static_cast<uint8_t>(std::min(255.0, std::trunc(v)));
        }
    }

    // The three channels of a glass point come from rows 0, 5 and 10 lines
    // apart: red at line y, green at y + 5, blue at y + 10.
    auto sample = [&](int32_t x, int32_t y, int c) -> uint32_t {
        const int32_t row = y + 5 * c;
        return image[static_cast<size_t>(row) * bytesPerLine + static_cast<size_t>(x) * 3 +
                     static_cast<size_t>(c)];
    };

    // Window: lines 150..159, columns 405..444. Surround: columns 101..749
    // of the strips above (lines 11..29) and below (lines 251..lines-11).
    // Means are whole numbers (sums divided with truncation).
    uint32_t windowSum[3] = {};
    uint32_t windowCount = 0;
    for (int32_t y = 150; y <= 159 && y + 10 < lines; ++y) {
        for (int32_t x = 405; x <= 444 && x < pixels; ++x) {
            for (int c = 0; c < 3; ++c) windowSum[c] += sample(x, y, c);
            ++windowCount;
        }
    }
    uint32_t surroundSum[3] = {};
    uint32_t surroundCount = 0;
    for (int32_t y = 11; y <= lines - 11 && y + 10 < lines; ++y) {
        if (y >= 30 && y <= 250) continue;
        for (int32_t x = 101; x <= 749 && x < pixels; ++x) {
            for (int c = 0; c < 3; ++c) surroundSum[c] += sample(x, y, c);
            ++surroundCount;
        }
    }
    if (windowCount == 0 || surroundCount == 0) return false;
    for (int c = 0; c < 3; ++c) {
        if (windowSum[c] / windowCount <= 100) return false;
        if (surroundSum[c] / surroundCount >= 30) return false;
    }
    return true;  // a bright window inside a dark surround: lit film in the holder
}

StatusCode Scanner::HomeForNewRequest() {
    bool home = false;
    // With output line A on and B off (the film unit's configuration).
    if (!SetMotorOutputB(0, 0)) return kStatusHomeOutputB;
    if (!SetMotorOutputA(1, 0)) return kStatusHomeOutputA;
    if (!IsAtHome(home)) return kStatusHomeSense;
    if (!home) {
        if (!MoveCarriage(1500)) return kStatusHomeMove;
        if (!GoHome() || !WaitForHome(kMotorTimeoutMs)) return kStatusHomeGoHome;
    }
    // Then in the normal state, A off and B on.
    if (!SetMotorOutputA(0, 0)) return kStatusNormalOutputA;
    if (!SetMotorOutputB(1, 0)) return kStatusNormalOutputB;
    if (!SetRegisterBits(reg::kOutputLineA2, 0)) return kStatusNormalLineA;
    if (!IsAtHome(home)) return kStatusNormalSense;
    if (!home) {
        if (!GoHome() || !WaitForHome(kMotorTimeoutMs)) return kStatusNormalGoHome;
    }
    return kStatusOk;
}

StatusCode Scanner::SwitchLamp(int32_t lamp, uint8_t& lastLamp, uint8_t& warmupCount) {
    // 1. A new request starts from home.
    if (warmupCount == 0) {
        const StatusCode code = HomeForNewRequest();
        if (code != kStatusOk) return code;
    }

    // 2.-4. Infrared is switched at scan start; with warm-up switched off no
    // lamp is switched here at all.
    if (!SetRegisterBits(reg::kWarmedUp, 0)) return kStatusClearWarmFlag;
    if (currentSource == kLampInfrared || IsInfraredLamp(lamp)) {
        warmupScan = 0;
        return kStatusOk;
    }
    if (InitValue(profile::InitKey::WarmUpSwitch, 0) == 0) {
        warmupScan = 0;
        if (!SetRegisterBits(reg::kWarmedUp, 1)) return kStatusSetWarmFlag;
        return kStatusOk;
    }

    // 5. Another lamp lit (or ours gone out): the request starts again.
    warmupScan = 0;
    int32_t lit = kLampNone;
    if (GetLampState(lit) != kStatusOk) return kStatusLitLampState;
    if (lit != lamp && warmupCount != 0) {
        uint8_t lampBits = 0;
        if (!ReadRegister(reg::kLampSelect.reg, lampBits)) return kStatusLitLampState;
        const uint8_t wanted = (lamp == kLampFilm) ? reg::kLampSelectFilm : reg::kLampSelectReflective;
        if (lamp != kLampNone && device::FieldValue(lampBits, reg::kLampSelect) == wanted) {
            // Our lamp is still switched on but gives no light: carry on
            // with the passes, whose samples find it dark (0xB200/0xB201),
            // instead of switching it on again for ever with 0xA400.
        } else {
            // The first pass moved the carriage away from home; a restarted
            // request starts from home again like any other.
            warmupCount = 0;
            bool home = false;
            if (!IsAtHome(home)) return kStatusNormalSense;
            if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusNormalGoHome;
        }
    }

    // 6. New request: switch the lamp on (unless it is on and warm already).
    if (warmupCount == 0) {
        lamp_.slowWarmup = 0;
        if (GetLampState(lit) != kStatusOk) return kStatusNewRequestLampState;
        if (lit == kLampNone || lit != lamp) lastLamp = 0;
        if (lastLamp == lamp) return kStatusOk;  // for lamp 0 always: nothing to switch
        // Only the reflective and the film lamp are warmed here; a value that
        // names neither could never be seen lit and would ask to be called
        // again for ever, so it is refused as a failed switch.
        if (lamp != kLampReflective && lamp != kLampFilm) return kStatusSwitchSelect;
        lamp_.warmPrevLevel[0] = lamp_.warmPrevLevel[1] = lamp_.warmPrevLevel[2] = 0;
        if (!SelectLamp(lamp)) return kStatusSwitchSelect;
        if (IsFilmLamp(lamp)) {
            int32_t attached = 0;
            if (GetFilmUnitPresence(attached) != kStatusOk) return kStatusSwitchFilmSense;
            if (attached == 0) return kStatusNoFilmUnit;
        }
        if (!SetAfeGains(75, 75, 75)) return kStatusSwitchGains;
        return kStatusWarming;
    }

    // 7. First pass: note the start and bring the carriage over the white
    // reference (reflective) or the film unit's light (film).
    if (warmupCount == 1) {
        lamp_.warmStartTick = platform::TickCount();
        if (IsFilmLamp(lamp)) {
            if (!SetMotorOutputA(0, 0) || !MoveCarriage(CalibrationPos(1))) return kStatusFirstPassFilm;
        } else if (!MoveCarriage(CalibrationPos(0))) {
            return kStatusFirstPassReflective;
        }
    }

    // 8. One still sample line at 600 dpi across the glass.
    // Two thirds of the window's width at 600 dpi (3402 pixels with the
    // built-in window), kept within what one line can hold.
    const int64_t width = SourceValue(profile::SourceKey::Window, 2);
    const int64_t wanted = (width * kSampleDpi / UnitDpi()) * 2 / 3;
    const auto pixels = static_cast<int32_t>(std::clamp<int64_t>(wanted, kSampleFirstPixel + 1, kSampleMaxPixels));
    requestedGeometry.xDpi = kSampleDpi;
    requestedGeometry.yDpi = kSampleDpi;
    requestedGeometry.xStart = kSampleXStart;
    requestedGeometry.yStart = 0;
    requestedGeometry.bitsPerPixel = 24;
    requestedGeometry.pixelsPerLine = pixels;
    requestedGeometry.bytesPerLine = 3 * pixels;
    requestedGeometry.lineCount = 1;
    requestedGeometry.one = 1;
    // A single still line: no carriage motion, and none of the options or
    // staggered offsets that the user's last request left behind.
    requestedGeometry.geometryFlags = kGeometryStillScan;
    requestedGeometry.lineOffsets = nullptr;
    requestedGeometry.lineOffsetCount = 0;
    std::vector<uint8_t> line(static_cast<size_t>(3 * pixels));
    {
        ScanKindFlag warming(warmupScan);
        if (!SelectScanMode(lamp, 48, kSampleDpi)) return kStatusGoHomeOrSampleMode;
        if (!SetAfeOffsets(96, 96, 96)) return kStatusSampleOffsets;
        if (!SetAfeGains(75, 75, 75)) return kStatusSampleGains;
        if (!SetRegisterBits(reg::kShadingEnable, 0)) return kStatusSampleShadingOff;
        if (!WaitMotorStop()) return kStatusSampleMotorWait;
        if (StartScan() != kStatusOk) return kStatusSampleStart;
        if (ReadReferenceLines(line.data(), static_cast<int32_t>(line.size())) != kStatusOk) {
            return kStatusSampleRead;
        }
        if (!EndScan()) return kStatusSampleEnd;
    }

    // 9. The brightest red, green and blue of the line against the targets.
    int32_t level[3] = {0, 0, 0};
    for (int32_t p = kSampleFirstPixel; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            level[c] = std::max<int32_t>(level[c], line[static_cast<size_t>(3 * p + c)]);
        }
    }
    // Only the reflective (1) and the film lamp (4) reach this point; the
    // film lamp is measured against "WarmParamT", the reflective lamp
    // against "WarmParamR".
    const profile::InitKey targetKey =
        IsFilmLamp(lamp) ? profile::InitKey::WarmParamT : profile::InitKey::WarmParamR;
    int32_t target[3];
    for (int c = 0; c < 3; ++c) target[c] = InitValue(targetKey, c) & 0xFF;

    auto backFromReference = [&](StatusCode failure) -> StatusCode {
        if (!IsFilmLamp(lamp) && !MoveCarriage(-CalibrationPos(0))) return failure;
        return kStatusOk;
    };

    // 10. Counted warm-up: a fixed number of passes.
    const int32_t countedPasses = InitValue(profile::InitKey::SwitchATEWarmupCount, 0);
    if (countedPasses >= 1) {
        if (warmupCount >= std::min(countedPasses - 1, kLastCountedPass)) {
            if (IsFilmLamp(lamp)) {
                if (!GoHome()) return kStatusCountedFilmHome;
            } else if (!MoveCarriage(-CalibrationPos(0))) {
                return kStatusCountedReflectiveBack;
            }
            return kStatusOk;
        }
        return static_cast<StatusCode>(kStatusWarming + warmupCount);
    }

    // 11. Measured warm-up.
    uint32_t elapsed = (platform::TickCount() - lamp_.warmStartTick) / 1000;
    if (elapsed > kElapsedCeilingS) elapsed = 0;
    const bool late = warmupCount > kLatePasses || elapsed > kLateSeconds;
    auto below = [&](double fraction) {
        for (int c = 0; c < 3; ++c) {
            if (level[c] >= static_cast<int32_t>(target[c] * fraction)) return false;
        }
        return true;
    };
    // a. Dim after 10 passes or seconds: allow the long time limit.
    if (late && below(0.7)) lamp_.slowWarmup = 1;
    // b. No light at all: the lamp does not light. (For the reflective lamp
    // this ends what would otherwise run into the time limit and be
    // reported as warm.)
    if (late && level[0] < kDarkLevel && level[1] < kDarkLevel && level[2] < kDarkLevel) {
        if (!GoHome()) return kStatusDarkGoHome;
        return IsFilmLamp(lamp) ? kStatusFilmLampDark : kStatusReflectiveLampDark;
    }
    // c. Warm: above 85 % of every target and steady within 2 %.
    bool warm = true;
    for (int c = 0; c < 3 && warm; ++c) {
        if (level[c] <= static_cast<int32_t>(target[c] * 0.85)) warm = false;
        const double change = std::abs(static_cast<double>(level[c]) - lamp_.warmPrevLevel[c]);
        if (warm && change / static_cast<double>(level[c]) >= 0.02) warm = false;
    }
    if (warm) return backFromReference(kStatusWarmReflectiveBack);
    // d. Remember this pass for the next comparison.
    for (int c = 0; c < 3; ++c) lamp_.warmPrevLevel[c] = static_cast<uint16_t>(level[c]);
    // e. Time limit: the lamp counts as warm.
    const bool limit = lamp_.slowWarmup ? (warmupCount >= kSlowLimitPasses || elapsed >= kSlowLimitSeconds)
                                  : (warmupCount >= kLimitPasses || elapsed >= kLimitSeconds);
    if (limit) {
        lamp_.slowWarmup = 0;
        return backFromReference(kStatusReflectiveStartOrBack);
    }
    // f. Still warming.
    return static_cast<StatusCode>(kStatusWarming + warmupCount);
}

StatusCode Scanner::RunSetLamp(uint8_t lamp, LibraryGlobals& globals, platform::SharedState& shared) {
    auto copyFlagBack = [&] { shared.motorTableFlag = static_cast<uint32_t>(motorTableFlag); };

    // 1. (The caller's frame has locked and copied the flag in.)
    globals.currentLamp = lamp;

    // 2. Never switch while the carriage motor runs.
    uint8_t status = 0;
    if (!ReadRegister(reg::kStatus, status)) return kStatusSetLampReadStatus;
    if (device::FieldValue(status, reg::kMotorBusy) != 0) {
        copyFlagBack();
        return kStatusMotorRunning;
    }

    // 3. Not initialized yet: initialize now; the caller calls again.
    if (shared.leadEdgeOffset == 0 && shared.sideEdgeOffset == 0) {
        platform::SleepMs(kInitializeSettleMs);
        const StatusCode code = InitializeCore(shared.leadEdgeOffset, shared.sideEdgeOffset);
        if (code != kStatusOk) return code;
        leadEdgeOffset = shared.leadEdgeOffset;
        sideEdgeOffset = shared.sideEdgeOffset;
        copyFlagBack();
        // A search that found no edges leaves both offsets 0, so the next
        // call searches again. A scanner whose search cannot succeed (a dark
        // lamp, a covered mark) would answer 0xA464 for ever; the second
        // such search in a row ends the loop with a failure the front end
        // reports.
        if (shared.leadEdgeOffset == 0 && shared.sideEdgeOffset == 0) {
            if (++lamp_.failedSearches >= kSearchAttempts) {
                lamp_.failedSearches = 0;
                return kStatusSearchFailed;
            }
        } else {
            lamp_.failedSearches = 0;
        }
        return kStatusInitialized;
    }

    // 4. Lamp detection: the outcome is the answer, whatever it is.
    if (lamp == 0xFF) {
        const StatusCode code = DetectLamp();
        copyFlagBack();
        return code;
    }

    // 5. The film and infrared lamps need the transparency unit.
    if (IsFilmLamp(lamp) || IsInfraredLamp(lamp)) {
        int32_t attached = 0;
        const StatusCode code = GetFilmUnitPresence(attached);
        if (code != kStatusOk) return code;
        if (attached == 0) return kStatusNoFilmUnit;
    }

    // 6.-8. One step of the switch and warm-up.
    uint8_t lastLamp = shared.lastLamp;
    const StatusCode code = SwitchLamp(lamp, lastLamp, globals.warmupCount);
    shared.lastLamp = lastLamp;
    globals.warmupCount = static_cast<uint8_t>(globals.warmupCount + 1);
    if (code != kStatusOk) {
        if ((code >> 8) != (kStatusWarming >> 8)) globals.warmupCount = 0;
        copyFlagBack();
        return code;
    }
    shared.lastLamp = lamp;
    globals.warmupCount = 0;
    copyFlagBack();
    return kStatusOk;
}

}  // namespace xtr::engine
