#include "sim/machine.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/asic_registers.h"
#include "sim/scene/scene.h"

namespace xtr::sim {
namespace {

using namespace asic;

// A bulk read waits at most this long in virtual time for its bytes, like
// the time-out of a real pipe.
constexpr uint64_t kPipeTimeoutUs = 5'000'000;
// Unit of the lamp-off timer: one minute of idle time per count.
constexpr uint64_t kLampTimerUnitUs = 60'000'000;

const char* const kLampNames[kLampCount] = {"reflective", "film", "infrared"};
// The film lamp's light: a warm film lamp's sample line (the warm-up's, at
// the light window) reads just above the film targets ("WarmParamT"
// 64,87,72), as the reflective lamp's reads its own, so that a cold one
// (half as bright) reads well below them. At the pipeline's full figure it
// read twice the targets, and a cold lamp passed as warm.
constexpr double kFilmLampOutput = 0.5;

}  // namespace

Machine::Machine(const Options& options)
    : options_(options), asicMemory_(kAsicMemoryWords, 0), shadingMemory_(kShadingMemoryBytes, 0),
      ring_(kDataBufferBytes, 0), sensor_(options.seed), scene_(std::make_unique<Scene>()) {
    // Power-up: the system clock byte of 60 MHz, every lamp off, the
    // carriage at home.
    usbRegs_[kUsbSystemClock] = 0xC8;
    afe_.SetUnit(options.seed);
    lamps_[kLampFilm].SetOutput(kFilmLampOutput);
}

Machine::~Machine() = default;

bool Machine::LoadScene(std::string& error) {
    SceneOptions so;
    so.doc = options_.doc;
    so.docDpi = options_.docDpi;
    so.film = options_.film;
    so.filmDpi = options_.filmDpi;
    so.ir = options_.ir;
    so.transparencyUnit = options_.tpu;
    so.seed = options_.seed;
    so.filmDust = options_.dust;
    so.filmDensity = options_.filmDensity;
    return scene_->Load(so, error);
}

void Machine::Attach(const Options& options, std::shared_ptr<Trace> trace) {
    options_.faults = options.faults;
    options_.trace = options.trace;
    trace_ = std::move(trace);
}

void Machine::Event(const char* text) {
    if (trace_) trace_->Line("event %s", text);
}

void Machine::EventF(const char* format, ...) {
    if (!trace_) return;
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Event(text);
}

double Machine::ClockMHz() const {
    switch (usbRegs_[kUsbSystemClock]) {
    case 0x98: return 24.0;
    case 0xA8: return 30.0;
    case 0xD8: return 40.0;
    case 0xB8: return 48.0;
    default: return 60.0;
    }
}

uint64_t Machine::StepClocks(uint16_t period) const {
    // One table period counts step clocks of (time factor x step clock
    // divisor) system clocks.
    const uint32_t g = 1u << Get(regs_, kTimeFactor);
    uint32_t h;
    const uint32_t v = Get(regs_, kStepClockDivisor);
    if (v > 0) h = v + 1;
    else {
        const uint32_t c = Get(regs_, kPixelClock);
        h = c == 6 ? 18 : c == 7 ? 16 : 12;
    }
    return static_cast<uint64_t>(period) * g * h;
}

uint32_t Machine::StepUs100(uint16_t period) const {
    const double us = static_cast<double>(StepClocks(period)) / ClockMHz();
    return static_cast<uint32_t>(std::lround(us * 100.0));
}

uint32_t Machine::Register24(uint8_t reg) const {
    return static_cast<uint32_t>(regs_[reg]) << 16 | static_cast<uint32_t>(regs_[(reg + 1) & 0xFF]) << 8 |
           regs_[(reg + 2) & 0xFF];
}

uint16_t Machine::TableEntry(int table, uint32_t index) const {
    return asicMemory_[(0x4000u + static_cast<uint32_t>(table - 1) * 0x800u + index) & 0xFFFFu];
}

uint8_t Machine::ButtonLines(uint64_t now) const {
    // The three button lines are pulled high; a pressed button drives its
    // code r onto them (button 1 -> 0, button n -> 8 - n).
    int pressed = 0;
    const uint64_t nowMs = now / 1000;
    for (const ButtonEvent& e : options_.buttons) {
        if (e.timeMs > nowMs) break;
        if (e.pressed) pressed = e.button;
        else if (pressed == e.button) pressed = 0;
    }
    const int r = pressed == 0 ? 7 : pressed == 1 ? 0 : 8 - pressed;
    return static_cast<uint8_t>(Place(kButtonLine0, r & 1) | Place(kButtonLine1, (r >> 1) & 1) |
                                Place(kButtonLine2, (r >> 2) & 1));
}

void Machine::UpdateLamps(uint64_t now) {
    // The power bit lights the selected lamp of the glass or the film unit;
    // the infrared lamp has a line of its own. A lamp of an absent unit
    // stays dark.
    const bool powered = IsSet(regs_, kLampPower);
    const bool film = IsSet(regs_, kFilmLampSelect);
    const bool wanted[kLampCount] = {
        powered && !film,
        powered && film && options_.tpu,
        IsSet(regs_, kInfraredLamp) && options_.tpu,
    };
    for (int i = 0; i < kLampCount; ++i) {
        if (lamps_[i].On() == wanted[i]) continue;
        // The infrared lamp is a row of LEDs: full brightness the moment it
        // lights, so the driver switches it at scan start without a warm-up.
        lamps_[i].Switch(wanted[i], now, options_.warm || i == kLampInfrared);
        EventF("lamp %s %s", kLampNames[i], wanted[i] ? "on" : "off");
    }
}

void Machine::SaveUnit() {
    const uint64_t now = clock.NowUs();
    UnitState s;
    for (int i = 0; i < kLampCount; ++i) {
        s.lamps[i].on = lamps_[i].On();
        s.lamps[i].warmth = lamps_[i].WarmthAt(now);
    }
    // A carriage still moving ends its move while the host is away.
    s.carriageQ = motor_.PositionQ(std::max(now, motor_.EndUs()));
    s.lampControl = regs_[kLampControl];
    s.outputControl = regs_[kOutputControl];
    s.outputLines = regs_[kOutputLines];
    const uint64_t from = std::max(lampTimerArmUs_, scan_.active ? now : lampTimerArmUs_);
    s.timerIdleUs = now > from ? now - from : 0;
    s.timerFired = lampTimerFired_;
    s.wallUs = WallClockUs();
    (void)SaveUnitState(options_.machineKey, s);
}

void Machine::RestoreUnit() {
    UnitState s;
    if (!LoadUnitState(options_.machineKey, s)) return;
    const uint64_t now = clock.NowUs();
    // Real time has passed since the other process left the unit (none when
    // the clocks disagree): the lamps heated or cooled, and the lamp-off
    // timer may have switched them off meanwhile.
    const int64_t awayUs = std::max<int64_t>(WallClockUs() - s.wallUs, 0);
    regs_[kLampControl] = s.lampControl;
    regs_[kOutputControl] = s.outputControl;
    regs_[kOutputLines] = s.outputLines;
    double litUs = static_cast<double>(awayUs);
    const uint64_t count = Bits(s.lampControl, kLampTimerCount);
    bool timerFires = false;
    if (Bits(s.lampControl, kLampTimerEnable) && !s.timerFired && count > 0) {
        const uint64_t idle = (count << Bits(s.outputControl, kLampTimerScale)) * kLampTimerUnitUs;
        const uint64_t left = idle > s.timerIdleUs ? idle - s.timerIdleUs : 0;
        if (static_cast<uint64_t>(awayUs) >= left) {
            timerFires = true;
            litUs = static_cast<double>(left);
        }
    }
    if (timerFires) {
        Clear(regs_, kLampPower);
        Clear(regs_, kInfraredLamp);
    }
    lampTimerFired_ = s.timerFired || timerFires;
    lampTimerArmUs_ = now;
    for (int i = 0; i < kLampCount; ++i) {
        const bool alwaysWarm = options_.warm || i == kLampInfrared;
        double w = s.lamps[i].warmth;
        if (s.lamps[i].on) {
            w = Lamp::WarmthAfter(w, true, litUs / 1e6);
            if (timerFires) w = Lamp::WarmthAfter(w, false, static_cast<double>(awayUs - static_cast<int64_t>(litUs)) / 1e6);
        } else {
            w = Lamp::WarmthAfter(w, false, static_cast<double>(awayUs) / 1e6);
        }
        lamps_[i].Restore(s.lamps[i].on && !timerFires, w, now, alwaysWarm);
    }
    motor_.SetPositionQ(s.carriageQ, now);
    // The lamps follow the registers from here on (a lamp of an absent unit
    // stays dark).
    UpdateLamps(now);
}

void Machine::CheckLampTimer(uint64_t now) {
    if (!IsSet(regs_, kLampTimerEnable) || lampTimerFired_) return;
    const uint64_t count = Get(regs_, kLampTimerCount);
    if (count == 0) return;  // a count of 0 never switches off
    const uint64_t idle = (count << Get(regs_, kLampTimerScale)) * kLampTimerUnitUs;
    const uint64_t from = std::max(lampTimerArmUs_, scan_.active ? now : lampTimerArmUs_);
    if (now < from + idle) return;
    lampTimerFired_ = true;
    Event("lamp-timer");
    Clear(regs_, kLampPower);
    Clear(regs_, kInfraredLamp);
    UpdateLamps(from + idle);
}

void Machine::Update() {
    const uint64_t now = clock.NowUs();
    ProduceLines(now);
    CheckLampTimer(now);
}

uint8_t Machine::Status(uint64_t now) {
    uint8_t s = 0;
    if (Fault(FaultKind::MotorStuck) || motor_.Busy(now) || (scan_.active && scan_.moving))
        s |= kStatusMotorBusy;
    if (Fault(FaultKind::AfeBusy) || afe_.Busy(now)) s |= kStatusAfeBusy;
    if (!Fault(FaultKind::Dark) && (lamps_[0].On() || lamps_[1].On() || lamps_[2].On())) s |= kStatusLampLit;
    if (!Fault(FaultKind::NoHome) && motor_.PositionQ(now) == 0) s |= kStatusHome;
    // Data is ready once the buffer holds the programmed threshold (in 16-bit
    // words) or every line the scan will make.
    const uint32_t threshold = std::min<uint32_t>(2u * Register24(kDataThreshold), kDataBufferBytes / 2);
    const bool allMade = !scan_.active || scan_.produced >= scan_.lines;
    if (ringSize_ > 0 && (ringSize_ >= threshold || allMade)) s |= kStatusDataReady;
    if (scan_.active) s |= kStatusScanning;
    if (scan_.active && !(s & kStatusDataReady) && ringSize_ == 0) s |= kStatusWaitingForData;
    return s;
}

uint8_t Machine::ReadRegister(uint8_t reg) {
    Update();
    const uint64_t now = clock.NowUs();
    switch (reg) {
    case kStatus:
        return Status(now);
    case kBufferedBytes: {
        // The byte count is latched when its first byte is read, so the
        // three reads of a 24-bit value see one count.
        const uint32_t n = std::min<uint32_t>(ringSize_, 0xFFFFFF);
        regs_[kBufferedBytes + 1] = static_cast<uint8_t>(n >> 8);
        regs_[kBufferedBytes + 2] = static_cast<uint8_t>(n);
        return static_cast<uint8_t>(n >> 16);
    }
    case kCarriagePosition: {
        // The carriage position in units, latched the same way.
        const uint32_t p = static_cast<uint32_t>(motor_.PositionUnits(now)) & 0xFFFFFF;
        regs_[kCarriagePosition + 1] = static_cast<uint8_t>(p >> 8);
        regs_[kCarriagePosition + 2] = static_cast<uint8_t>(p);
        return static_cast<uint8_t>(p >> 16);
    }
    case kSense:
        // The film-unit sense is low while the unit is plugged in.
        return static_cast<uint8_t>((regs_[kSense] & kSenseStoredBits) | ButtonLines(now) |
                                    (options_.tpu ? 0 : Mask(kFilmUnitAbsent)));
    default:
        return regs_[reg];
    }
}

void Machine::WriteRegister(uint8_t reg, uint8_t value) {
    Update();
    const uint64_t now = clock.NowUs();
    const uint8_t old = regs_[reg];
    switch (reg) {
    case kStatus:
    case kBufferedBytes: case kBufferedBytes + 1: case kBufferedBytes + 2:
    case kCarriagePosition: case kCarriagePosition + 1: case kCarriagePosition + 2:
        return;  // status and counters: read only
    case kSense:
        // Input lines; only the bits no line drives hold a value.
        regs_[reg] = static_cast<uint8_t>(value & kSenseStoredBits);
        return;
    default:
        break;
    }
    regs_[reg] = value;
    if (options_.IsSlowRegister(reg)) {
        // A register whose write hangs and does not take.
        clock.Spend(150'000);
        regs_[reg] = static_cast<uint8_t>(value ^ 0x01);
    }
    switch (reg) {
    case kScanControl:
        if (Bits(old, kScanEnable) && !Bits(value, kScanEnable) && scan_.active) {
            EventF("scan abort %u", scan_.produced);
            EndScan(now);
        }
        break;
    case kLampControl:
        if (Bits(value, kLampTimerEnable) && !Bits(old, kLampTimerEnable)) {
            lampTimerArmUs_ = now;
            lampTimerFired_ = false;
        }
        UpdateLamps(now);
        break;
    case kOutputLines:
        UpdateLamps(now);
        break;
    case kCommand:
        if (value == kCommandStart) StartCommand(now);
        break;
    case kShadingAddress: case kShadingAddress + 1: case kShadingAddress + 2:
        shadingPointer_ = Register24(kShadingAddress);
        break;
    case kMemoryAddress: case kMemoryAddress + 1:
        memoryPointer_ = Word16(regs_, kMemoryAddress);
        break;
    case kAfeSend: {
        const uint8_t afeReg = Get(regs_, kAfeAddress);
        const uint16_t afeValue = static_cast<uint16_t>(Get(regs_, kAfeValueBit8) << 8 | value);
        afe_.Write(afeReg, afeValue, now);
        if (trace_) trace_->Line("afe %02x %03x", afeReg, afeValue);
        break;
    }
    default:
        break;
    }
}

void Machine::WriteUsbRegister(uint8_t index, uint8_t value) { usbRegs_[index] = value; }

void Machine::WritePort(uint8_t port, const uint8_t* data, uint32_t count) {
    Update();
    if (port == kPortMemory) {
        // 16-bit words, little-endian, at the word address of kMemoryAddress.
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            asicMemory_[memoryPointer_ & 0xFFFF] = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
            ++memoryPointer_;
        }
    } else if (port == kPortShading) {
        for (uint32_t i = 0; i < count; ++i) {
            if (shadingPointer_ < kShadingMemoryBytes) shadingMemory_[shadingPointer_] = data[i];
            ++shadingPointer_;
        }
    }
}

void Machine::StartCommand(uint64_t now) {
    if (motor_.Busy(now) || scan_.active) {
        Event("start ignored busy");
        return;
    }
    if (IsSet(regs_, kScanEnable)) StartScan(now);
    else StartMove(now);
}

void Machine::StartMove(uint64_t now) {
    // A carriage move with the fast table 4: ramp of (acceleration count x
    // table multiplier) entries, the feed length at the ramp's last period,
    // the ramp down.
    const uint32_t d = 1u << Get(regs_, kTableMultiplier);
    const uint32_t ramp = std::min<uint32_t>(regs_[kMoveRamp] * d, 255 * d);
    MovePlan plan;
    plan.backward = IsSet(regs_, kMotorReverse);
    plan.stepType = Get(regs_, kMoveStepType);
    plan.rampUs100.resize(ramp);
    for (uint32_t i = 0; i < ramp; ++i) plan.rampUs100[i] = StepUs100(TableEntry(4, i));
    plan.feedSteps = Register24(kFeedSteps);
    plan.feedUs100 = StepUs100(TableEntry(4, ramp > 0 ? ramp - 1 : 0));
    const int64_t from = motor_.PositionUnits(now);
    int64_t to = 0;
    uint64_t duration = 0;
    motor_.Start(plan, now, Fault(FaultKind::NoMove), to, duration);
    EventF("move %lld %lld %llu", static_cast<long long>(from), static_cast<long long>(to),
           static_cast<unsigned long long>((duration + 500) / 1000));
}

void Machine::StartScan(uint64_t now) {
    motor_.Hold(now);
    const LineFormat format = DecodeLineFormat(regs_);
    scan_ = Scan();
    scan_.active = true;
    scan_.lines = Register24(kLineCount);
    scan_.lineBytes = format.bytesPerLine;
    ringHead_ = ringSize_ = 0;
    lineScratch_.assign(format.bytesPerLine, 0);

    // Line period: the programmed pixel periods, scaled by the time factor,
    // by the line select (+ 1) and by 3 for line-sequential colour.
    const uint32_t k = (IsSet(regs_, kLineSequential) && Get(regs_, kColourFormat) == 0) ? 3 : 1;
    const uint64_t periods = static_cast<uint64_t>(Word16(regs_, kLinePeriod)) << Get(regs_, kTimeFactor);
    const uint64_t l = std::max<uint64_t>(periods * (Get(regs_, kLineSelect) + 1) * k,
                                          format.windowEnd - format.windowStart);
    const uint32_t c = Get(regs_, kPixelClock);
    const uint32_t cpp = c == 6 ? 18 : c == 7 ? 16 : 12;
    scan_.linePeriodUs100 = std::max<uint64_t>(1, static_cast<uint64_t>(
                                                      std::llround(static_cast<double>(l) * cpp * 100.0 / ClockMHz())));

    // A scan with the scan motor enabled moves the carriage: the ramp of
    // table 1 (kScanRamp x table multiplier entries), the feed steps at the
    // scan period, then one line per line period at the scan period.
    // Without it the scan is still: every line at one place.
    const double startQ = static_cast<double>(motor_.PositionQ(now));
    uint64_t firstUs100 = scan_.linePeriodUs100;
    scan_.moving = IsSet(regs_, kScanMotor) && !Fault(FaultKind::NoMove);
    scan_.firstLineQ = startQ;
    if (scan_.moving) {
        const uint32_t d = 1u << Get(regs_, kTableMultiplier);
        // The ramp ends where table 1 reaches the scan speed: the first
        // entry equal to the table's final period (the driver flattens the
        // table from there on); the acceleration count only bounds it. The
        // feed then counts from scan speed, as the driver's ramp length
        // assumes when it positions the carriage.
        const uint32_t bound = std::clamp<uint32_t>(regs_[kScanRamp] * d, 1, 255 * d);
        const uint16_t plateau = TableEntry(1, 255 * d - 1);
        uint32_t ramp = 1;
        while (ramp < bound && TableEntry(1, ramp - 1) != plateau) ++ramp;
        uint64_t rampUs100 = 0;
        for (uint32_t i = 0; i < ramp; ++i) rampUs100 += StepUs100(TableEntry(1, i));
        const uint16_t period = TableEntry(1, ramp - 1);
        const uint64_t feed = Register24(kFeedSteps);
        const uint32_t stepUs100 = std::max<uint32_t>(1, StepUs100(period));
        const double stepQ = static_cast<double>((2 * kQuarter) >> Get(regs_, kScanStepType));
        firstUs100 = rampUs100 + feed * stepUs100;
        scan_.firstLineQ = startQ + static_cast<double>(ramp + feed) * stepQ;
        // The motor and the line timing count the same system clock, so the
        // travel per line is their exact ratio (not of the rounded times).
        scan_.pitchQ = static_cast<double>(l * cpp) / static_cast<double>(std::max<uint64_t>(1, StepClocks(period))) *
                       stepQ;
    }
    scan_.nextLineUs = now + (firstUs100 + 99) / 100;

    // Integration time per channel: the base line period (scaled by the time
    // factor); in exposure mode 1 each colour starts late by its own delay
    // (in the same scale), which shortens it.
    ScanSetup setup;
    setup.regs = regs_;
    setup.asicMemory = asicMemory_.data();
    setup.shadingMemory = shadingMemory_.data();
    setup.shadingBytes = kShadingMemoryBytes;
    setup.afe = &afe_;
    setup.sensor = &sensor_;
    setup.scene = scene_.get();
    setup.noise = options_.noise;
    setup.seed = options_.noiseSeed * 1000003ull + scanCount_++;
    setup.pitchUnits = scan_.pitchQ / kQuarter;
    for (int ch = 0; ch < 3; ++ch) {
        uint64_t e = periods;
        if (Get(regs_, kExposureMode) == 1) {
            const uint64_t late = static_cast<uint64_t>(Word16(regs_, static_cast<uint8_t>(kExposureDelay + 2 * ch)))
                                  << Get(regs_, kTimeFactor);
            e = late < e ? e - late : 0;
        }
        setup.exposureUs[ch] = static_cast<double>(e) * cpp / ClockMHz();
    }
    pipeline_.Begin(format, setup);
    EventF("scan start %u", scan_.lines);
    if (scan_.lines == 0) EndScan(now);
}

void Machine::ProduceLines(uint64_t now) {
    while (scan_.active && scan_.produced < scan_.lines && scan_.nextLineUs <= now) {
        if (kDataBufferBytes - ringSize_ < scan_.lineBytes) {
            if (!scan_.paused) EventF("scan pause %u", scan_.produced);
            scan_.paused = true;
            return;
        }
        const double yQ = scan_.firstLineQ + scan_.pitchQ * scan_.produced;
        const double maxQ = static_cast<double>(kCarriageTravelUnits * kQuarter);
        const double yUnits = std::min(yQ, maxQ) / kQuarter;
        double light[kLampCount];
        for (int i = 0; i < kLampCount; ++i)
            light[i] = Fault(FaultKind::Dark) ? 0.0 : lamps_[i].Brightness(scan_.nextLineUs);
        pipeline_.RenderLine(yUnits, light, lineScratch_.data());
        // Into the ring, wrapping at its end.
        uint32_t tail = (ringHead_ + ringSize_) % kDataBufferBytes;
        uint32_t left = scan_.lineBytes;
        const uint8_t* src = lineScratch_.data();
        while (left > 0) {
            const uint32_t n = std::min(left, kDataBufferBytes - tail);
            std::memcpy(ring_.data() + tail, src, n);
            src += n;
            left -= n;
            tail = (tail + n) % kDataBufferBytes;
        }
        ringSize_ += scan_.lineBytes;
        ++scan_.produced;
        scan_.nextLineUs += (scan_.linePeriodUs100 + 99) / 100;
    }
    if (scan_.active && scan_.produced >= scan_.lines) {
        Event("scan end");
        EndScan(std::min(now, scan_.nextLineUs));
    }
}

void Machine::EndScan(uint64_t now) {
    if (scan_.moving) {
        const double yQ = scan_.firstLineQ + scan_.pitchQ * scan_.produced;
        motor_.SetPositionQ(static_cast<int64_t>(std::llround(yQ)), now);
    }
    scan_.active = false;
    scan_.moving = false;
    // The lamp timer counts idle time from the end of the scan.
    lampTimerArmUs_ = std::max(lampTimerArmUs_, now);
}

uint32_t Machine::ReadImage(uint8_t* data, uint32_t count) {
    Update();
    uint64_t waited = 0;
    for (;;) {
        const uint64_t now = clock.NowUs();
        const uint64_t toCome = scan_.active ? static_cast<uint64_t>(scan_.lines - scan_.produced) * scan_.lineBytes : 0;
        const uint64_t target = std::min<uint64_t>(count, ringSize_ + toCome);
        if (ringSize_ >= target || waited >= kPipeTimeoutUs) break;
        // The pipe waits for the device: let virtual time run to the next line.
        uint64_t step = scan_.nextLineUs > now ? scan_.nextLineUs - now : 1;
        if (scan_.paused) {
            // Room is made by this very read; resume below.
            break;
        }
        step = std::min(step, kPipeTimeoutUs - waited);
        clock.Spend(step);
        waited += step;
        ProduceLines(clock.NowUs());
    }
    const uint32_t n = std::min(count, ringSize_);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t chunk = std::min(n - done, kDataBufferBytes - ringHead_);
        std::memcpy(data + done, ring_.data() + ringHead_, chunk);
        ringHead_ = (ringHead_ + chunk) % kDataBufferBytes;
        done += chunk;
    }
    ringSize_ -= n;
    if (scan_.paused && kDataBufferBytes - ringSize_ >= scan_.lineBytes) {
        // The carriage backs up and runs up again: one line period lost.
        scan_.paused = false;
        const uint64_t now = clock.NowUs();
        scan_.nextLineUs = std::max(scan_.nextLineUs, now + (scan_.linePeriodUs100 + 99) / 100);
        EventF("scan resume %u", scan_.produced);
    }
    return n;
}

}  // namespace xtr::sim
