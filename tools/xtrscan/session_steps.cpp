#include "session_steps.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "xtrb5152_status.h"

namespace xtrscan {

bool WarmLamp(Source source, Progress& progress, bool* warmed, const WarmUpPace& pace) {
    const std::string stage = std::string("warming the ") + SourceName(source) + " lamp";
    if (warmed) *warmed = false;
    progress.Stage(stage);
    // The warm-up is a sequence of SetLamp calls; each one answers 0xA4nn
    // (pass n) until the lamp is bright and stable. A bound keeps a device
    // that never settles from holding the front end forever.
    for (int pass = 0; pass < pace.passes; ++pass) {
        if (pace.check) pace.check();
        if (SetLamp(0, LampOf(source))) return true;
        const uint16_t s = LastStatus();
        if (s == XTR_STATUS_MOTOR_RUNNING) {
            // The carriage is still on its way home after the previous scan:
            // wait for it rather than fail the job, then warm up again.
            if (!WaitForCarriage(progress, LampOf(source), pace)) return false;
            progress.Stage(stage);
            continue;
        }
        if (!XtrStatusCallSetLampAgain(s)) return false;
        if (XtrStatusIsWarming(s)) {
            // Pass 0 switches, pass 1 is the first sample; a lamp that was
            // warm already is steady on the second. More passes: it warmed.
            if (warmed && (s & 0xFF) >= 2) *warmed = true;
            progress.Detail("pass " + std::to_string(s & 0xFF));
        }
    }
    return false;
}

bool WaitForCarriage(Progress& progress, uint8_t lamp, const WarmUpPace& pace) {
    using Clock = std::chrono::steady_clock;
    progress.Stage("waiting for the carriage to return");
    // The longest move the carriage makes, from the far end home, takes a
    // few seconds; the library's own motor waits give up after 30 s.
    const auto start = Clock::now();
    constexpr uint32_t kLimitMs = 30000, kStepMs = 50;
    uint32_t slept = 0;  // on the caller's clock
    const auto within = [&] {
        return pace.sleepMs ? slept < kLimitMs : Clock::now() - start < std::chrono::milliseconds(kLimitMs);
    };
    while (within()) {
        if (pace.sleepMs) {
            pace.sleepMs(kStepMs);
            slept += kStepMs;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
        const double waited = pace.sleepMs ? slept / 1000.0
                                           : std::chrono::duration<double>(Clock::now() - start).count();
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", waited);
        progress.Detail(text);
        // Asking again is the only way to learn: SetLamp answers motor running
        // without touching anything while the motor runs, and otherwise does
        // what the caller was about to do anyway.
        if (SetLamp(0, lamp) || LastStatus() != XTR_STATUS_MOTOR_RUNNING) return true;
    }
    return false;
}

bool IsStandardResolution(uint32_t dpi) {
    switch (dpi) {
    case 50: case 75: case 100: case 150: case 300: case 600: case 1200: case 2400: case 4800:
        return true;
    default: return false;
    }
}

bool EnsureCalibration(Source source, const ScanParameter& parameter, bool force,
                       Progress& progress, bool& available, std::string& error, const char* why,
                       std::string (*whyNotStored)()) {
    available = true;
    uint8_t state = 2;
    const XTR_BOOL known = GetCalibrationStatus(0, &state);
    if (!known && LastStatus() == XTR_STATUS_NOT_AVAILABLE) {
        available = false;
        return true;
    }
    if (known && state == 0 && !force) return true;
    // Calibrate what this scan needs: the reflective set of its resolution
    // (kind 3 rounds it up to a multiple of 600), or the film or infrared set.
    const uint8_t type = source == Source::Reflective ? 0 : (source == Source::Film ? 1 : 2);
    const unsigned dpi = source == Source::Reflective
                             ? (parameter.xResolution + 599u) / 600u * 600u
                             : (source == Source::Film ? 4800u : 2400u);
    const bool missing = !(known && state == 0);
    progress.Stage(std::string(missing ? "no calibration yet: calibrating " : why) +
                   SourceName(source) + " at " + std::to_string(dpi) + " dpi");
    if (!DoCalibration(0, type, 3, 0)) {
        const uint16_t s = LastStatus();
        if (s == XTR_STATUS_NOT_AVAILABLE) {
            available = false;
            return true;
        }
        error = "calibration failed: " + StatusWords(s);
        if (s == XTR_STATUS_CALIBRATION_NOT_STORED && whyNotStored) error += "; " + whyNotStored();
        return false;
    }
    // Infrared above 2400 dpi reads the whole sensor and takes its table
    // from the film calibration too: make that one when it is missing.
    if (source == Source::Infrared && (!GetCalibrationStatus(0, &state) || state != 0)) {
        progress.Stage("calibrating film at 4800 dpi (infrared above 2400 dpi uses it)");
        if (!DoCalibration(0, 1, 3, 0)) {
            error = "calibration failed: " + StatusWords(LastStatus());
            return false;
        }
    }
    // Reflective resolutions off the standard list restore the 4800-dpi
    // file, which only the calibration of all three reflective sets makes.
    if (source == Source::Reflective && !IsStandardResolution(parameter.xResolution) &&
        (!GetCalibrationStatus(0, &state) || state != 0)) {
        progress.Stage("calibrating reflective at 1200, 2400 and 4800 dpi");
        if (!DoCalibration(0, 0, 2, 0)) {
            error = "calibration failed: " + StatusWords(LastStatus());
            return false;
        }
    }
    // The calibration leaves its own mode behind: apply the scan's again.
    if (!SetScanParameter(0, &parameter)) {
        error = "setting the scan area failed: " + StatusWords(LastStatus());
        return false;
    }
    return true;
}

ScanParameter WindowParameter(const Area& window, uint32_t dpi, Source source, uint32_t bits) {
    ScanParameter p{};
    p.xResolution = static_cast<uint16_t>(dpi);
    p.yResolution = static_cast<uint16_t>(dpi);
    p.left = static_cast<uint16_t>(window.left);
    p.top = static_cast<uint16_t>(window.top);
    p.width = static_cast<uint16_t>(window.width);
    p.length = static_cast<uint16_t>(window.length);
    p.sourceKind = source == Source::Reflective ? 0 : 1;
    p.bitsPerPixel = static_cast<uint8_t>(bits);
    return p;
}

}  // namespace xtrscan
