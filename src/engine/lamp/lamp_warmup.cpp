// Lamp warm-up and the body of the SetLamp export.
//
// A warm-up is a sequence of SetLamp calls: the first switches the lamp on
// and answers 0xA400; each later one takes one still sample line of the lit
// lamp and answers 0xA4nn until the lamp is bright and stable (or a time or
// pass limit ends it). SetLamp 0xFF runs the lamp detection instead
// (lamp_detection.cpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "engine/library_globals.h"
#include "engine/scan/scan_scope.h"
#include "engine/scanner.h"
#include "platform/clock.h"
#include "platform/shared_block.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

// Start-position searches in a row that may find nothing before SetLamp
// gives up instead of answering "initialized" again.
constexpr uint8_t kSearchAttempts = 2;


// The warm-up sample: one still line at 600 dpi.
constexpr int32_t kSampleDpi = 600;
constexpr int32_t kSampleXStart = 100;
constexpr int32_t kSampleFirstPixel = 4;  // the first pixels of the line are not looked at
constexpr int64_t kSampleMaxPixels = 5200;  // the whole sensor at 600 dpi

constexpr uint32_t kInitializeSettleMs = 1000;
constexpr uint32_t kElapsedCeilingS = 1800;  // a larger elapsed time reads as a wrapped tick: 0

// Pass limits of the measured warm-up. Each limit is a number of passes and
// the same number of seconds: the passes are paced one a second of device
// time (kPassPeriodMs), so the two agree.
constexpr int kLatePasses = 10;
constexpr uint32_t kLateSeconds = 10;
constexpr int kLimitPasses = 29;
constexpr int kSlowLimitPasses = 89;
constexpr uint32_t kPassPeriodMs = 1000;
// The most passes a warm-up may run: warmupCount is a byte, 0xA4nn keeps it.
constexpr int kMostPasses = 250;
constexpr int32_t kDarkLevel = 15;  // all maxima below this: the lamp does not light
constexpr size_t kSampleOutliers = 8;  // brightest pixels per colour a maximum leaves out

// warmupCount is a byte and 0xA4nn keeps the count in the low byte: a
// counted warm-up never runs past this pass, whatever the profile asks.
constexpr int kLastCountedPass = 254;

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
    if (!channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return kStatusNormalLineA;
    if (!IsAtHome(home)) return kStatusNormalSense;
    if (!home) {
        if (!GoHome() || !WaitForHome(kMotorTimeoutMs)) return kStatusNormalGoHome;
    }
    return kStatusOk;
}

// Infrared is switched at scan start, and with warm-up switched off no lamp
// is switched here at all: those requests end at once (the value); others
// go on (nullopt).
std::optional<StatusCode> Scanner::EndUnwarmedRequest(int32_t lamp) {
    if (!channel_.SetRegisterBits(reg::kWarmedUp, 0)) return kStatusClearWarmFlag;
    if (request_.currentSource == kLampInfrared || IsInfraredLamp(lamp)) {
        request_.warmupScan = false;
        return kStatusOk;
    }
    if (settings_.InitValue(profile::InitKey::WarmUpSwitch, 0) == 0) {
        request_.warmupScan = false;
        if (!channel_.SetRegisterBits(reg::kWarmedUp, 1)) return kStatusSetWarmFlag;
        return kStatusOk;
    }
    return std::nullopt;
}

// Another lamp lit (or ours gone out) during a request: the request starts
// again from home (warmupCount back to 0).
StatusCode Scanner::RestartIfAnotherLampLit(int32_t lamp, uint8_t& warmupCount) {
    request_.warmupScan = false;
    int32_t lit = kLampNone;
    if (GetLampState(lit) != kStatusOk) return kStatusLitLampState;
    if (lit == lamp || warmupCount == 0) return kStatusOk;
    uint8_t lampBits = 0;
    if (!channel_.ReadRegister(reg::kLampSelect.reg, lampBits)) return kStatusLitLampState;
    const uint8_t wanted = (lamp == kLampFilm) ? reg::kLampSelectFilm : reg::kLampSelectReflective;
    if (lamp != kLampNone && device::FieldValue(lampBits, reg::kLampSelect) == wanted) {
        // Our lamp is still switched on but gives no light: carry on with
        // the passes, whose samples find it dark (0xB200/0xB201), instead of
        // switching it on again for ever with 0xA400.
        return kStatusOk;
    }
    // The first pass moved the carriage away from home; a restarted request
    // starts from home again like any other.
    warmupCount = 0;
    bool home = false;
    if (!IsAtHome(home)) return kStatusNormalSense;
    if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusNormalGoHome;
    return kStatusOk;
}

// A new request: switches the lamp on (unless it is on and warm already)
// and answers 0xA400, or 0 when there is nothing to switch.
StatusCode Scanner::SwitchOnForNewRequest(int32_t lamp, uint8_t& lastLamp) {
    lamp_.slowWarmup = 0;
    int32_t lit = kLampNone;
    if (GetLampState(lit) != kStatusOk) return kStatusNewRequestLampState;
    if (lit == kLampNone || lit != lamp) lastLamp = 0;
    if (lastLamp == lamp) {
        // For lamp 0 always: nothing to switch.
        if (lamp != kLampReflective && lamp != kLampFilm) return kStatusOk;
        if (settings_.InitValue(profile::InitKey::SwitchATEWarmupCount, 0) >= 1) return kStatusOk;
        // Lit and once found warm; but a lamp that its timer put out was
        // lit again cold by the next mode's registers, and another process
        // may have left it so: two samples a second apart tell. A lamp that
        // is no longer steady warms up again.
        bool warm = false;
        if (const StatusCode code = CheckStillWarm(lamp, warm); code != kStatusOk) return code;
        if (warm) return kStatusOk;
        lastLamp = 0;
    }
    // Only the reflective and the film lamp are warmed here; a value that
    // names neither could never be seen lit and would ask to be called again
    // for ever, so it is refused as a failed switch.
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

// First pass: notes the start and brings the carriage over the white
// reference (reflective) or the film unit's light (film).
StatusCode Scanner::BeginWarmupPasses(int32_t lamp) {
    lamp_.warmStartTick = platform::TickCount();
    lamp_.warmHistory.Clear();
    if (IsFilmLamp(lamp)) {
        if (!SetMotorOutputA(0, 0) || !MoveCarriage(settings_.CalibrationPos(1))) return kStatusFirstPassFilm;
    } else if (!MoveCarriage(settings_.CalibrationPos(0))) {
        return kStatusFirstPassReflective;
    }
    return kStatusOk;
}

// The brightness targets of a lamp's sample: "WarmParamT" for the film
// lamp, "WarmParamR" for the reflective lamp (low bytes).
void Scanner::WarmupTargets(int32_t lamp, int32_t target[3]) const {
    const profile::InitKey targetKey =
        IsFilmLamp(lamp) ? profile::InitKey::WarmParamT : profile::InitKey::WarmParamR;
    for (int c = 0; c < 3; ++c) target[c] = settings_.InitValue(targetKey, c) & 0xFF;
}

// Whether a lamp recorded warm still is: bright and steady over a second of
// device time, sampled over its reference as a warm-up pass would. The
// carriage ends where a finished warm-up leaves it (the reflective lamp's
// back home, the film lamp's over the film light), or at home when the lamp
// is to warm up again.
StatusCode Scanner::CheckStillWarm(int32_t lamp, bool& warm) {
    warm = false;
    if (const StatusCode code = BeginWarmupPasses(lamp); code != kStatusOk) return code;
    int32_t target[3];
    WarmupTargets(lamp, target);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) platform::SleepMs(kPassPeriodMs);
        int32_t level[3] = {0, 0, 0};
        uint32_t bright[3] = {0, 0, 0};
        if (const StatusCode code = SampleWarmupLine(lamp, level, bright); code != kStatusOk) return code;
        const uint32_t now = platform::TickCount();
        if (pass == 1) {
            warm = lamp_.warmHistory.Steady(now, bright);
            for (int c = 0; c < 3; ++c) {
                if (level[c] <= static_cast<int32_t>(target[c] * 0.85)) warm = false;
            }
        }
        lamp_.warmHistory.Add(now, bright);
    }
    if (IsFilmLamp(lamp)) {
        if (!warm && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusNormalGoHome;
    } else if (!MoveCarriage(-settings_.CalibrationPos(0))) {
        return kStatusWarmReflectiveBack;
    }
    return kStatusOk;
}

// One still sample line at 600 dpi across the glass; `level` gets the
// brightest red, green and blue of it, `bright` the means of its bright
// samples (x 256) for the steadiness.
StatusCode Scanner::SampleWarmupLine(int32_t lamp, int32_t level[3], uint32_t bright[3]) {
    // Two thirds of the window's width at 600 dpi (3402 pixels with the
    // built-in window), kept within what one line can hold.
    const int64_t width = settings_.SourceValue(profile::SourceKey::Window, 2);
    const int64_t wanted = (width * kSampleDpi / settings_.UnitDpi()) * 2 / 3;
    const auto pixels = static_cast<int32_t>(std::clamp<int64_t>(wanted, kSampleFirstPixel + 1, kSampleMaxPixels));
    // A single still line: no carriage motion, and none of the options or
    // staggered offsets that the user's last request left behind.
    request_.requestedGeometry = MakeScanGeometry({.bitsPerPixel = 24,
                                                   .xDpi = kSampleDpi,
                                                   .yDpi = kSampleDpi,
                                                   .xStart = kSampleXStart,
                                                   .yStart = 0,
                                                   .pixelsPerLine = pixels,
                                                   .lineCount = 1,
                                                   .geometryFlags = kGeometryStillScan});
    std::vector<uint8_t> line(static_cast<size_t>(3 * pixels));
    {
        ScanScope warming(*this, ScanKind::Warmup);
        if (!SelectScanMode(lamp, 48, kSampleDpi)) return kStatusGoHomeOrSampleMode;
        if (!SetAfeOffsets(96, 96, 96)) return kStatusSampleOffsets;
        if (!SetAfeGains(75, 75, 75)) return kStatusSampleGains;
        if (!channel_.SetRegisterBits(reg::kShadingEnable, 0)) return kStatusSampleShadingOff;
        if (!WaitMotorStop()) return kStatusSampleMotorWait;
        if (StartScan() != kStatusOk) return kStatusSampleStart;
        if (ReadReferenceLines(line.data(), static_cast<int32_t>(line.size())) != kStatusOk) {
            return kStatusSampleRead;
        }
        if (!EndScan()) return kStatusSampleEnd;
    }
    // Each colour's maximum, but for a few pixels: a hot pixel's dark signal
    // alone reads above the dark limit and made a lamp that does not light
    // pass for one that does.
    for (int c = 0; c < 3; ++c) {
        std::vector<int32_t> samples;
        samples.reserve(static_cast<size_t>(std::max<int32_t>(pixels - kSampleFirstPixel, 0)));
        for (int32_t p = kSampleFirstPixel; p < pixels; ++p) samples.push_back(line[static_cast<size_t>(3 * p + c)]);
        level[c] = 0;
        if (samples.empty()) continue;
        const size_t skip = std::min<size_t>(kSampleOutliers, samples.size() - 1);
        std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end(),
                         std::greater<int32_t>());
        level[c] = samples[skip];
    }
    int32_t target[3];
    WarmupTargets(lamp, target);
    BrightMeans(line.data(), kSampleFirstPixel, pixels, target, bright);
    return kStatusOk;
}

// Counted warm-up: a fixed number of passes, then the carriage back.
StatusCode Scanner::CountedWarmupVerdict(int32_t lamp, uint8_t warmupCount, int32_t countedPasses) {
    if (warmupCount < std::min(countedPasses - 1, kLastCountedPass)) {
        return static_cast<StatusCode>(kStatusWarming + warmupCount);
    }
    if (IsFilmLamp(lamp)) {
        if (!GoHome()) return kStatusCountedFilmHome;
    } else if (!MoveCarriage(-settings_.CalibrationPos(0))) {
        return kStatusCountedReflectiveBack;
    }
    return kStatusOk;
}

// Measured warm-up: the sample's maxima against the lamp's targets, the
// previous pass and the time limits.
StatusCode Scanner::MeasuredWarmupVerdict(int32_t lamp, uint8_t warmupCount, const int32_t level[3],
                                          const uint32_t bright[3]) {
    // Only the reflective (1) and the film lamp (4) reach this point.
    int32_t target[3];
    WarmupTargets(lamp, target);
    const uint32_t now = platform::TickCount();

    auto backFromReference = [&](StatusCode failure) -> StatusCode {
        if (!IsFilmLamp(lamp) && !MoveCarriage(-settings_.CalibrationPos(0))) return failure;
        return kStatusOk;
    };

    uint32_t elapsed = (now - lamp_.warmStartTick) / 1000;
    if (elapsed > kElapsedCeilingS) elapsed = 0;
    const bool late = warmupCount > kLatePasses || elapsed > kLateSeconds;
    auto below = [&](double fraction) {
        for (int c = 0; c < 3; ++c) {
            if (level[c] >= static_cast<int32_t>(target[c] * fraction)) return false;
        }
        return true;
    };
    // Dim after 10 passes or seconds: allow the long time limit.
    if (late && below(0.7)) lamp_.slowWarmup = 1;
    // No light at all: the lamp does not light. (For the reflective lamp
    // this ends what would otherwise run into the time limit and be
    // reported as warm.)
    if (late && level[0] < kDarkLevel && level[1] < kDarkLevel && level[2] < kDarkLevel) {
        if (!GoHome()) return kStatusDarkGoHome;
        // A dark reflective lamp has no answer of its own in the warm-up
        // rules (it would run into the time limit and count as warm); it gets
        // the dark-lamp family's next code so that a front end never
        // calibrates with no light.
        return IsFilmLamp(lamp) ? kStatusFilmLampDark : kStatusReflectiveLampDark;
    }
    // Warm: above 85 % of every target, steady within 2 % of the previous
    // pass, and steady in device time: the bright level changes by less than
    // kSteadyPerSecond a second. (Judged per pass alone, at the device's
    // pass rate of several a second a lamp still brightening by 5 % a
    // second passed as warm, and the calibration and the scan that followed
    // saw it brighten on.)
    bool warm = true;
    for (int c = 0; c < 3 && warm; ++c) {
        if (level[c] <= static_cast<int32_t>(target[c] * 0.85)) warm = false;
        const double change = std::abs(static_cast<double>(level[c]) - lamp_.warmPrevLevel[c]);
        if (warm && change / static_cast<double>(level[c]) >= 0.02) warm = false;
    }
    if (warm && !lamp_.warmHistory.Steady(now, bright)) warm = false;
    lamp_.warmHistory.Add(now, bright);
    if (warm) return backFromReference(kStatusWarmReflectiveBack);
    // Remember this pass for the next comparison.
    for (int c = 0; c < 3; ++c) lamp_.warmPrevLevel[c] = static_cast<uint16_t>(level[c]);
    // Limits: the lamp counts as warm. The profile's "WarmUpTime" (seconds,
    // per lamp: reflective, film) is how long this lamp may take to settle;
    // it lengthens the normal limit when it is longer.
    const int normal = std::clamp<int>(
        std::max(kLimitPasses, settings_.InitValue(profile::InitKey::WarmUpTime, IsFilmLamp(lamp) ? 1 : 0)),
        kLimitPasses, kMostPasses);
    const int most = lamp_.slowWarmup ? std::max(kSlowLimitPasses, normal) : normal;
    const bool limit = warmupCount >= most || elapsed >= static_cast<uint32_t>(most);
    if (limit) {
        lamp_.slowWarmup = 0;
        return backFromReference(kStatusReflectiveStartOrBack);
    }
    // Still warming.
    return static_cast<StatusCode>(kStatusWarming + warmupCount);
}

// One SetLamp step of switching `lamp` on and warming it, in the order of
// the steps above.
StatusCode Scanner::SwitchLamp(int32_t lamp, uint8_t& lastLamp, uint8_t& warmupCount) {
    // A new request starts from home.
    if (warmupCount == 0) {
        const StatusCode code = HomeForNewRequest();
        if (code != kStatusOk) return code;
    }
    if (const auto ended = EndUnwarmedRequest(lamp)) return *ended;
    if (const StatusCode code = RestartIfAnotherLampLit(lamp, warmupCount); code != kStatusOk) {
        return code;
    }
    if (warmupCount == 0) return SwitchOnForNewRequest(lamp, lastLamp);
    if (warmupCount == 1) {
        if (const StatusCode code = BeginWarmupPasses(lamp); code != kStatusOk) return code;
    }
    // One pass a second of device time: a front end calls back to back, a
    // pass itself takes a fraction of a second, and the pass limits stand
    // for as many seconds.
    const uint32_t due = lamp_.warmStartTick + static_cast<uint32_t>(warmupCount - 1) * kPassPeriodMs;
    const uint32_t now = platform::TickCount();
    if (warmupCount > 1 && static_cast<int32_t>(due - now) > 0) platform::SleepMs(due - now);
    int32_t level[3] = {0, 0, 0};
    uint32_t bright[3] = {0, 0, 0};
    if (const StatusCode code = SampleWarmupLine(lamp, level, bright); code != kStatusOk) return code;
    const int32_t countedPasses = settings_.InitValue(profile::InitKey::SwitchATEWarmupCount, 0);
    if (countedPasses >= 1) return CountedWarmupVerdict(lamp, warmupCount, countedPasses);
    return MeasuredWarmupVerdict(lamp, warmupCount, level, bright);
}

StatusCode Scanner::RunSetLamp(uint8_t lamp, LibraryGlobals& globals, platform::SharedState& shared) {
    auto copyFlagBack = [&] { shared.motorTableFlag = static_cast<uint32_t>(motion_.motorTableFlag); };

    // (The caller's frame has locked and copied the flag in.)
    globals.currentLamp = lamp;

    // Never switch while the carriage motor runs.
    uint8_t status = 0;
    if (!channel_.ReadRegister(reg::kStatus, status)) return kStatusSetLampReadStatus;
    if (device::FieldValue(status, reg::kMotorBusy) != 0) {
        copyFlagBack();
        return kStatusMotorRunning;
    }

    // Not initialized yet: initialize now; the caller calls again.
    if (shared.leadEdgeOffset == 0 && shared.sideEdgeOffset == 0) {
        platform::SleepMs(kInitializeSettleMs);
        const StatusCode code = InitializeCore(shared.leadEdgeOffset, shared.sideEdgeOffset);
        if (code != kStatusOk) return code;
        request_.leadEdgeOffset = shared.leadEdgeOffset;
        request_.sideEdgeOffset = shared.sideEdgeOffset;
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

    // Lamp detection: the outcome is the answer, whatever it is.
    if (lamp == 0xFF) {
        const StatusCode code = DetectLamp();
        copyFlagBack();
        return code;
    }

    // The film and infrared lamps need the transparency unit.
    if (IsFilmLamp(lamp) || IsInfraredLamp(lamp)) {
        int32_t attached = 0;
        const StatusCode code = GetFilmUnitPresence(attached);
        if (code != kStatusOk) return code;
        if (attached == 0) return kStatusNoFilmUnit;
    }

    // One step of the switch and warm-up.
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
    lamp_.warmLamp = lamp;
    globals.warmupCount = 0;
    copyFlagBack();
    return kStatusOk;
}

StatusCode Scanner::SettleLampForCalibration(int32_t lamp) {
    if (lamp != kLampReflective && lamp != kLampFilm) return kStatusOk;
    int32_t lit = kLampNone;
    if (GetLampState(lit) != kStatusOk) return kStatusLitLampState;
    if (lit == lamp && lamp_.warmLamp == lamp) return kStatusOk;
    lamp_.warmLamp = 0;
    if (lit != lamp) {
        if (IsFilmLamp(lamp)) {
            int32_t attached = 0;
            if (GetFilmUnitPresence(attached) != kStatusOk) return kStatusSwitchFilmSense;
            // No unit: the film calibration reports it itself.
            if (attached == 0) return kStatusOk;
        }
        if (!SelectLamp(lamp)) return kStatusSwitchSelect;
    }
    const ScanGeometry geometry = request_.requestedGeometry;
    bool home = false;
    if (!IsAtHome(home)) return kStatusNormalSense;
    if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusNormalGoHome;
    if (const StatusCode code = BeginWarmupPasses(lamp); code != kStatusOk) return code;
    const int normal = std::clamp<int>(
        std::max(kLimitPasses, settings_.InitValue(profile::InitKey::WarmUpTime, IsFilmLamp(lamp) ? 1 : 0)),
        kLimitPasses, kMostPasses);
    int32_t target[3];
    WarmupTargets(lamp, target);
    bool steady = false;
    for (int pass = 0; pass < normal && !steady; ++pass) {
        if (pass > 0) platform::SleepMs(kPassPeriodMs);
        int32_t level[3] = {0, 0, 0};
        uint32_t bright[3] = {0, 0, 0};
        if (const StatusCode code = SampleWarmupLine(lamp, level, bright); code != kStatusOk) return code;
        const uint32_t now = platform::TickCount();
        steady = lamp_.warmHistory.Steady(now, bright);
        for (int c = 0; c < 3; ++c) {
            if (level[c] <= static_cast<int32_t>(target[c] * 0.85)) steady = false;
        }
        lamp_.warmHistory.Add(now, bright);
    }
    request_.requestedGeometry = geometry;
    if (!GoHome() || !WaitForHome(kMotorTimeoutMs)) return kStatusNormalGoHome;
    // A lamp that never settled (a dark one) is left to the calibration,
    // whose own steps fail on it.
    if (steady) lamp_.warmLamp = lamp;
    return kStatusOk;
}

}  // namespace xtr::engine
