// Scan-mode selection and the per-scan register programming: mode register
// lists, system clock, line period, timing snapshot, pixel format and window,
// line select, still scan, data-buffer threshold and the ramp length.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

#include "engine/modes/resolution.h"
#include "engine/scanner.h"
#include "engine/motion/timing.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {
constexpr uint32_t kAfeSettleMs = 100;
constexpr uint32_t kTimingSettleMs = 100;
// The line-period register holds 16 bits and its scale three.
constexpr uint64_t kLinePeriodLimit = 0xFFFF;
constexpr uint64_t kFullSpeedLinePeriodLimit = 0x1FFF;
constexpr int kMaxLineScale = 7;
// The sensor-timing registers saved after a mode and restored at scan start.
constexpr uint8_t kTimingRegisters[16] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                                          0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x16, 0x18, 0x1C};
// Width of the glass in 1/4800 inch, for the wide-window line select.
constexpr int64_t kGlassWidthUnits = 40832;

// Halves `m` while it exceeds `limit`, counting the halvings in `s`. A
// period that would need more than the three bits of scale stops at the
// longest period the registers hold.
void ScaleLinePeriod(uint64_t& m, int& s, uint64_t limit) {
    s = 0;
    while (m > limit && s < kMaxLineScale) {
        m /= 2;
        ++s;
    }
    if (m > limit) m = limit;
}

// Line-select value for the four selectors and the line-select column i.
uint8_t LineSelectValue(bool slowReflective, bool wide, bool option80, size_t i) {
    // Columns 50, 100, 150, 300, 600, 1200, 2400, 4800, 9600.
    static constexpr uint8_t kLowResolution[9] = {3, 2, 1, 0, 0, 0, 0, 0, 0};
    static constexpr uint8_t kWide[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0};
    static constexpr uint8_t kSlow[9] = {0, 0, 0, 0, 3, 3, 3, 3, 3};
    if (slowReflective) return option80 ? std::max(kSlow[i], kLowResolution[i]) : kSlow[i];
    uint8_t value = 0;
    if (option80) value = kLowResolution[i];
    if (wide) value = std::max(value, kWide[i]);
    return value;
}
}  // namespace

bool Scanner::SelectScanMode(int32_t source, int32_t bitsPerPixel, int32_t xDpi) {
    int result = 1;
    // A profile without a section for the request is no failure: the
    // registers of the previous mode stay and the exposure is programmed.
    // Line art is the grey mode thresholded: a profile without a line-art
    // section for the resolution (the built-in one has none) gets the grey
    // mode's, instead of the registers and the staggered rows of whatever
    // mode ran before (a line-art scan after another ran in that one's
    // read-out).
    bool loaded = settings_.LoadModeSettings(source, bitsPerPixel, xDpi);
    if (!loaded && bitsPerPixel == 1) loaded = settings_.LoadModeSettings(source, 8, xDpi);
    if (loaded) {
        for (int32_t i = 0; i < settings_.regList.count; ++i) {
            const profile::ProfileKey* entry = settings_.regList.entries[i];
            if (entry != nullptr && !WriteRegisterList(entry->Values(), entry->count)) {
                settings_.ClearRegisterLists();
                return false;
            }
        }
        for (int32_t i = 0; i < settings_.afeList.count; ++i) {
            const profile::ProfileKey* entry = settings_.afeList.entries[i];
            if (entry != nullptr && !WriteAfeList(entry->Values(), entry->count)) {
                settings_.ClearRegisterLists();
                return false;
            }
        }
        if (settings_.afeList.count > 0) platform::SleepMs(kAfeSettleMs);
        // A clock the table does not know fails the mode, but the line
        // period below is still programmed.
        result = ProgramSystemClock(settings_.SystemClock());
        settings_.ClearRegisterLists();
    }

    // ExposureTime picks the source's list at the resolution's column; a
    // resolution outside the table takes the next listed one above it.
    const int64_t exposure = std::max<int32_t>(settings_.ExposureTime(source, xDpi), 0);
    uint8_t reg06 = 0;
    if (!channel_.ReadRegister(reg::kPixelClock.reg, reg06)) return false;
    switch (device::FieldValue(reg06, reg::kPixelClock)) {
    case 0: case 1: timing_.clocksPerPixel = 12; break;
    case 6: timing_.clocksPerPixel = 18; break;
    case 7: timing_.clocksPerPixel = 16; break;
    default: break;  // 2..5 keep the value they had
    }
    // SystemClock() answers the built-in 60 for a missing or non-positive
    // value, so the pixel period never divides by 0.
    timing_.systemClockMHz = settings_.SystemClock();
    timing_.pixelPeriodNs = timing_.clocksPerPixel * 1000.0 / timing_.systemClockMHz;

    auto linePeriod = [&](uint64_t limit) -> bool {
        auto m = static_cast<uint64_t>(static_cast<double>(exposure) * 10000.0 / timing_.pixelPeriodNs);
        int s = 0;
        ScaleLinePeriod(m, s, limit);
        if (!channel_.SetRegisterBits(reg::kTimeFactor, static_cast<uint32_t>(s))) return false;
        return channel_.WriteRegister16(reg::kLinePeriod, static_cast<uint32_t>(m));
    };
    if (!linePeriod(kLinePeriodLimit)) return false;
    // A full-speed link cannot carry a 4800-dpi line in the normal period:
    // the period is rewritten with a smaller ceiling.
    if (channel_.usbSpeed == 1 && xDpi >= 4800 && !linePeriod(kFullSpeedLinePeriodLimit)) return false;

    SaveTimingRegisters();
    return result;
}

bool Scanner::ProgramSystemClock(int32_t mhz) {
    struct Clock {
        int32_t mhz;
        uint8_t byte;
        uint8_t selector;
    };
    static constexpr Clock kClocks[] = {
        {24, 0x98, 0}, {30, 0xA8, 1}, {40, 0xD8, 2}, {48, 0xB8, 3}, {60, 0xC8, 4},
    };
    for (const Clock& c : kClocks) {
        if (c.mhz != mhz) continue;
        if (!channel_.WriteUsbRegister(0x10, c.byte)) return false;
        return channel_.SetRegisterBits(reg::kClockSelector, c.selector);
    }
    // A clock outside the table has no byte or selector: nothing is written.
    return false;
}

bool Scanner::WriteRegisterList(const int32_t* pairs, int32_t count) {
    if (pairs == nullptr) return true;  // a string key holds no pairs
    // Whole pairs only: an odd count leaves a register without a value,
    // which is never read past the list.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        if (!channel_.WriteRegister(static_cast<uint8_t>(pairs[i]), static_cast<uint8_t>(pairs[i + 1])))
            return false;
    }
    return true;
}

bool Scanner::WriteAfeList(const int32_t* pairs, int32_t count) {
    if (pairs == nullptr) return true;
    for (int32_t i = 0; i + 1 < count; i += 2) {
        if (!WriteAfeRegister(static_cast<uint8_t>(pairs[i]), static_cast<uint32_t>(pairs[i + 1])))
            return false;
    }
    return true;
}

bool Scanner::SaveTimingRegisters() {
    for (size_t i = 0; i < sizeof kTimingRegisters; ++i)
        timing_.timingSnapshot[i] = channel_.registerShadow[kTimingRegisters[i]];
    return true;
}

void Scanner::SnapshotTimeFactor() {
    // Entry 15 of the snapshot is register 0x1C, the time factor's.
    timing_.timingSnapshot[15] = channel_.registerShadow[reg::kTimeFactor.reg];
}

bool Scanner::RestoreTimingRegisters() {
    for (size_t i = 0; i < sizeof kTimingRegisters; ++i) {
        if (!channel_.WriteRegister(kTimingRegisters[i], timing_.timingSnapshot[i])) return false;
    }
    platform::SleepMs(kTimingSettleMs);
    return true;
}

bool Scanner::ProgramStepType(int32_t yDpi) {
    // FBMotorTypeSel answers the column of the next listed resolution for a
    // resolution outside the table, and serves every source.
    return channel_.SetRegisterBits(reg::kScanStepType, static_cast<uint32_t>(settings_.FBMotorTypeSel(yDpi)));
}

bool Scanner::ProgramPixelFormat(const ScanGeometry& geometry) {
    // One-channel depths read one colour: a colour format left by an earlier
    // colour scan (a calibration pass, a re-measurement) would deliver three
    // samples a pixel where one is read.
    if (geometry.bitsPerPixel == 1 || geometry.bitsPerPixel == 8 || geometry.bitsPerPixel == 16) {
        if (channel_.ShadowField(reg::kColourFormat) == 0 && !channel_.SetRegisterBits(reg::kColourFormat, reg::kGreyFormat))
            return false;
    }
    switch (geometry.bitsPerPixel) {
    case 1:
        if (!channel_.SetRegisterBits(reg::kWideSamples, 0)) return false;
        return channel_.SetRegisterBits(reg::kLineArt, 1);
    case 8:
        if (!channel_.SetRegisterBits(reg::kWideSamples, 0)) return false;
        return channel_.SetRegisterBits(reg::kLineArt, 0);
    case 16:
        if (!channel_.SetRegisterBits(reg::kWideSamples, 1)) return false;
        return channel_.SetRegisterBits(reg::kLineArt, 0);
    case 24:
        if (!channel_.SetRegisterBits(reg::kColourFormat, 0)) return false;
        if (!channel_.SetRegisterBits(reg::kWideSamples, 0)) return false;
        return channel_.SetRegisterBits(reg::kLineArt, 0);
    case 48:
        if (!channel_.SetRegisterBits(reg::kColourFormat, 0)) return false;
        if (!channel_.SetRegisterBits(reg::kWideSamples, 1)) return false;
        return channel_.SetRegisterBits(reg::kLineArt, 0);
    default:
        return true;  // other depths leave the format as the mode set it
    }
}

bool Scanner::ProgramPixelWindow(const ScanGeometry& geometry, int32_t sideUnits) {
    uint8_t reg34 = 0, reg17 = 0, reg1D = 0, reg9E = 0;
    if (!channel_.ReadRegister(reg::kRegister34, reg34) || !channel_.ReadRegister(reg::kWindowBase, reg17) ||
        !channel_.ReadRegister(reg::kWindowTwin, reg1D) || !channel_.ReadRegister(reg::kWindowShifts, reg9E))
        return false;
    const int64_t sensorDpi = settings_.SensorDpi();
    const int64_t rate = static_cast<int64_t>(geometry.xDpi) * settings_.SensorSpeed();
    // A window without a horizontal resolution cannot be converted to
    // sensor pixels: it is refused rather than divided by 0.
    if (rate <= 0 || sensorDpi <= 0) return false;
    const int64_t base = static_cast<int64_t>(reg17 & 0x3F) << (reg9E & 7);
    const int64_t twin = 2 * static_cast<int64_t>(reg1D & 0x1F) << ((reg9E >> 3) & 7);
    // The side offset goes in read-out pixels: rounded to output pixels it
    // would put a scan up to half an output pixel (28 units at 75 dpi) to
    // the side of where it was asked for.
    int64_t side = 0;
    if (sideUnits != 0) {
        const int64_t unit = settings_.UnitDpi();
        const int64_t divisor = unit * settings_.SensorSpeed();
        if (unit <= 0 || divisor <= 0) return false;
        const int64_t scaled = int64_t{sideUnits} * sensorDpi;
        side = scaled >= 0 ? (scaled + divisor / 2) / divisor : -((-scaled + divisor / 2) / divisor);
    }
    // A user scan's window starts at the caller's exact left edge, to the
    // read-out pixel: xStart counts whole output pixels and dropped the
    // part of one by which a left edge off the resolution's grid lies right
    // of it (up to 31 units at 150 dpi). What the scan start adds to xStart
    // (a pixel at 4800 dpi) is kept.
    int64_t start = geometry.xStart * sensorDpi / rate;
    if (!request_.calibrationScan && !request_.warmupScan && !request_.directScan) {
        ScanParameter p;
        std::memcpy(&p, request_.scanParameterCopy, sizeof p);
        const int64_t unit = settings_.UnitDpi();
        const int64_t divisor = unit * settings_.SensorSpeed();
        const int32_t asked = request_.requestedGeometry.xStart;
        if (p.xResolution == geometry.xDpi && divisor > 0 && asked == int64_t{p.left} * geometry.xDpi / unit) {
            start = int64_t{p.left} * sensorDpi / divisor + (int64_t{geometry.xStart} - asked) * sensorDpi / rate;
        }
    }
    const int64_t first = base + twin + start + side;
    request_.pixelStart = static_cast<uint16_t>(first);
    const int64_t end = request_.pixelStart + geometry.pixelsPerLine * sensorDpi / rate;
    const int64_t dpiSet = rate * (int64_t{600} << channel_.ShadowField(reg::kOutputDpiBase)) / sensorDpi;

    if ((geometry.geometryFlags & kGeometryStillScan) != 0) {
        if (!channel_.WriteRegister24(reg::kFeedLength, 1)) return false;
    } else if ((request_.requestedGeometry.geometryFlags & kGeometryNoFeedSteps) == 0 &&
               !(geometry.yDpi == 100 && motion_.startFeedWritten)) {
        // Only a reflective user scan at 100 dpi travels by the feed that scan
        // start wrote; every other scan gets the feed-load steps, never the
        // feed a previous move left in the registers.
        const int64_t feed =
            ((int64_t{1} << channel_.ShadowField(reg::kScanStepType)) *
             settings_.InitValue(profile::InitKey::FeedLoadStep, 0)) / 2 - motion_.feedTrim;
        if (!channel_.WriteRegister24(reg::kFeedLength, static_cast<uint32_t>(std::clamp<int64_t>(feed, 0, 0xFFFFFF))))
            return false;
    }
    motion_.startFeedWritten = false;
    motion_.feedTrim = 0;
    if (!channel_.WriteRegister16(reg::kWindowStart, request_.pixelStart)) return false;
    if (!channel_.WriteRegister16(reg::kWindowEnd, static_cast<uint32_t>(end))) return false;
    if (!channel_.WriteRegister16(reg::kOutputDpi, static_cast<uint32_t>(dpiSet))) return false;
    if (!channel_.WriteRegister24(reg::kLineCount, static_cast<uint32_t>(geometry.lineCount))) return false;
    return true;
}

bool Scanner::ProgramLineSelect(const ScanGeometry& geometry) {
    timing_.highSpeed = channel_.usbSpeed == 2;
    if (!channel_.SetRegisterBits(reg::kMotorBit6, 0)) return false;
    if (request_.calibrationScan) return channel_.SetRegisterBits(reg::kMotorBit6, 1);
    const bool slowReflective = !timing_.highSpeed && request_.currentSource == kLampReflective;
    // (The depth selector of the table never changes the value.)
    const bool wide = geometry.xDpi >= 1200 &&
                      geometry.pixelsPerLine >
                          (static_cast<int64_t>(geometry.xDpi) * kGlassWidthUnits / settings_.UnitDpi()) / 2;
    const bool option80 =
        (geometry.geometryFlags & kGeometryLowResolution) != 0 && geometry.xDpi <= 150;
    // A vertical resolution outside the table takes the next listed column.
    const uint8_t value = LineSelectValue(slowReflective, wide, option80, LineSelectIndex(geometry.yDpi));
    return channel_.SetRegisterBits(reg::kLineSelect, value);
}

bool Scanner::ProgramStillScan(const ScanGeometry& /*geometry*/) {
    uint16_t linePeriod = 0;
    if (!channel_.ReadRegister16(reg::kLinePeriod, linePeriod)) return false;  // read, not used further
    if (!channel_.WriteRegister(reg::kScanRamp, 1) || !channel_.WriteRegister(reg::kScanCurveRegister69, 1) ||
        !channel_.WriteRegister24(reg::kScanRemainder1, 0)) return false;
    if (!channel_.SetRegisterBits(reg::kMotorBit3, 0) || !channel_.SetRegisterBits(reg::kScanMotorEnable, 0) ||
        !channel_.SetRegisterBits(reg::kMotorBit6, 1) || !channel_.SetRegisterBits(reg::kMotorBit5, 0))
        return false;
    return channel_.SetRegisterBits(reg::kLineSelect, 0);
}

bool Scanner::ProgramBufferThreshold(const ScanGeometry& geometry) {
    static constexpr int64_t kGrey[6] = {0, 8000, 33000, 66000, 13100, 26200};
    static constexpr int64_t kColour[6] = {0, 2700, 10900, 21800, 43600, 87300};
    const uint8_t s = channel_.ShadowField(reg::kBufferSize);
    const bool colour = geometry.bitsPerPixel >= 24;
    const int64_t base = s <= 5 ? (colour ? kColour[s] : kGrey[s]) : 0;
    const int64_t k = colour ? 6 : 2;
    const int64_t threshold = (base + ((geometry.bytesPerLine / 2) / k) * 2) / 2;
    return channel_.WriteRegister24(reg::kBufferThreshold, static_cast<uint32_t>(std::clamp<int64_t>(threshold, 0, 0xFFFFFF)));
}

bool Scanner::ProgramBufferMode(const ScanGeometry& /*geometry*/) { return channel_.WriteRegister(reg::kBufferMode, 0x10); }

int32_t Scanner::ComputeRampLength(int32_t yDpi) {
    if (yDpi <= 0) return -1;  // no resolution, no ramp
    uint16_t linePeriod = 0;
    if (!channel_.ReadRegister16(reg::kLinePeriod, linePeriod)) return -1;
    const int64_t T = LineTime(channel_.registerShadow, linePeriod);
    const int32_t st = 1 << channel_.ShadowField(reg::kScanStepType);
    const int64_t q = T * yDpi / (static_cast<int64_t>(settings_.MotorDpi()) * st);  // MotorDpi() > 0
    const int32_t clocks = PixelClockDivisor(channel_.registerShadow[reg::kPixelClock.reg]);
    const int32_t divider = StepClockDivisor();
    const int64_t target = q * clocks / divider;

    if (settings_.InitValue(profile::InitKey::AutoCalculateMaxPPS, 0) == 1 &&
        (request_.requestedGeometry.geometryFlags & kGeometryReflective) != 0) {
        if (!AutoMaxSpeed(yDpi, T, clocks)) return -1;
    }

    const int32_t entries = (1 << channel_.ShadowField(reg::kTableMultiplier)) * kTableBaseEntries;
    const bool feed = yDpi <= 100;
    MotorTable table = CurveTable(feed ? profile::ModeKey::MotorFeed : profile::ModeKey::Motor1, entries, feed);
    (void)table.SetTiming(settings_.SystemClock(), divider, st, 1 << channel_.ShadowField(reg::kTimeFactor));
    std::vector<uint16_t> scratch(static_cast<size_t>(entries));
    // The cap is never -1 here (that would mean the default speed): a target
    // of 0 is clamped to the shortest period instead.
    const int32_t ramp = table.Fill(scratch.data(), entries,
                                    static_cast<int32_t>(std::clamp<int64_t>(target, 0, 0x7FFFFFFF)));
    return ramp + (settings_.InitValue(profile::InitKey::FeedLoadStep, 0) * st) / 2;
}

}  // namespace xtr::engine
