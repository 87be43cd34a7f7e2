// The ASIC's registers by name.
//
// A `RegisterField` is a register number and an inclusive bit range hi..lo;
// `UsbChannel::SetRegisterBits(field, value)` and `FieldValue(byte, field)`
// take it where code used to spell the three numbers out. Fields whose role
// in the device is not known are named after the register and bit and say
// in their comment what this library does with them. `kRegisterFields` lists
// every field once, with its name, for tests and diagnostics.
#pragma once
#include <cstdint>

#include "device/bits.h"

namespace xtr::device {

struct RegisterField {
    uint8_t reg;
    uint8_t hi;
    uint8_t lo;
    const char* name;
};

// Bits `field` of `byte` (a register's value), shifted down.
constexpr uint8_t FieldValue(uint8_t byte, const RegisterField& field) {
    return GetBits(byte, field.hi, field.lo);
}
// `byte` with the bits of `field` replaced by `value`.
constexpr uint8_t WithField(uint8_t byte, const RegisterField& field, uint32_t value) {
    return SetBits(byte, field.hi, field.lo, value);
}

namespace reg {

// --- Whole registers and multi-byte values (most significant byte first) ---
constexpr uint8_t kStartCommand = 0x0F;       // write 0xFF: start a move or a scan
constexpr uint8_t kExposureDelayRed = 0x10;   // 16-bit; green 0x12, blue 0x14
constexpr uint8_t kExposureDelayGreen = 0x12;
constexpr uint8_t kExposureDelayBlue = 0x14;
constexpr uint8_t kScanRamp = 0x21;           // acceleration entries of a scan / table multiplier
constexpr uint8_t kLineCount = 0x25;          // 24-bit: lines to scan
constexpr uint8_t kShadingAddress = 0x29;     // 24-bit shading memory byte address
constexpr uint8_t kOutputDpi = 0x2C;          // 16-bit output resolution value
constexpr uint8_t kThreshold = 0x2E;          // line-art threshold
constexpr uint8_t kWindowStart = 0x30;        // 16-bit first read-out pixel
constexpr uint8_t kWindowEnd = 0x32;          // 16-bit end read-out pixel
constexpr uint8_t kBufferThreshold = 0x35;    // 24-bit data-ready threshold in 16-bit words
constexpr uint8_t kLinePeriod = 0x38;         // 16-bit line period in pixel periods
constexpr uint8_t kAfeData = 0x3A;            // bit 0: AFE value bit 8
constexpr uint8_t kAfeSend = 0x3B;            // AFE value bits 7..0; writing it sends
constexpr uint8_t kFeedLength = 0x3D;         // 24-bit microsteps at constant speed
constexpr uint8_t kStatus = 0x41;             // read only; bits below
constexpr uint8_t kBufferedBytes = 0x42;      // 24-bit, read; latched when 0x42 is read
constexpr uint8_t kCarriagePosition = 0x48;   // 24-bit, read; latched when 0x48 is read
constexpr uint8_t kAfeAddress = 0x51;         // AFE register number for the next send
constexpr uint8_t kMemoryAddress = 0x5B;      // 16-bit ASIC memory word address
constexpr uint8_t kMoveRamp = 0x6A;           // acceleration entries of a move / table multiplier
constexpr uint8_t kMotorCurrent6B = 0x6B;     // motor current registers
constexpr uint8_t kMotorCurrent6E = 0x6E;
constexpr uint8_t kMotorCurrent80 = 0x80;
constexpr uint8_t kMotorCurrentAC = 0xAC;
constexpr uint8_t kSense = 0x6D;              // read: film-unit sense and button lines
constexpr uint8_t kMotorControl = 0x02;       // motor control (fields below); saved and restored around a move
constexpr uint8_t kLampControl = 0x03;        // lamps and lamp-off timer (fields below)
constexpr uint8_t kMotorControl0A = 0x0A;     // warmed-up flag and a move bit (fields below)
constexpr uint8_t kWindowBase = 0x17;         // bits 5..0: window base count (shifted by 0x9E bits 2..0)
constexpr uint8_t kWindowTwin = 0x1D;         // bits 4..0: twice this, shifted by 0x9E bits 5..3, adds to the base
constexpr uint8_t kWindowShifts = 0x9E;       // the two shifts of the window base
constexpr uint8_t kBufferMode = 0x20;         // written 0x10 for every scan
constexpr uint8_t kStepSetting = 0x22;        // "SSStep" low byte; also sets the second remainder's line count
constexpr uint8_t kStepSettingB = 0x23;       // "SSStep" low byte, written with 0x22
constexpr uint8_t kReturnRamp = 0x24;         // acceleration entries of table 2 when the scan uploads it
constexpr uint8_t kRegister34 = 0x34;         // read before the window is programmed; not used further
constexpr uint8_t kScanRemainder2 = 0x60;     // 24-bit: the scan curve's second remainder
constexpr uint8_t kScanRemainder1 = 0x63;     // 24-bit: the scan curve's first remainder (0 for a still scan)
constexpr uint8_t kScanCurveRegister69 = 0x69;  // written 10 with a scan curve, 1 for a still scan
constexpr uint8_t kStepTypes67 = 0x67;        // scan step type (field below); saved and restored around a move
constexpr uint8_t kStepTypes68 = 0x68;        // move step type (field below); saved and restored around a move
constexpr uint8_t kTableMultiplierRegister = 0x9D;  // table multiplier (field below); saved and restored around a move
constexpr uint8_t kRegister6F = 0x6F;         // cleared at bring-up with the motor outputs
constexpr uint8_t kRegisterA7 = 0xA7;         // set to 0xFF at bring-up with the motor outputs

// --- Bit fields ---
// 0x01: scan control.
constexpr RegisterField kScanEnable{0x01, 0, 0, "scan enable"};  // start: scan (1) or plain move (0); cleared stops a scan
constexpr RegisterField kShadingPlacement{0x01, 1, 1, "shading placement"};  // 1: slot j corrects output pixel j
constexpr RegisterField kScanControlLow{0x01, 4, 0, "scan control bits 4..0"};  // cleared together when a scan ends
constexpr RegisterField kShadingEnable{0x01, 5, 5, "shading enable"};
constexpr RegisterField kLineSequential{0x01, 7, 7, "line-sequential colour"};  // with kColourFormat 0: line time x 3

// 0x02: motor control.
constexpr RegisterField kMotorBit0{0x02, 0, 0, "motor control bit 0"};  // cleared before every move
constexpr RegisterField kMoveBackward{0x02, 2, 2, "move backward"};
constexpr RegisterField kMotorBit3{0x02, 3, 3, "motor control bit 3"};  // set for moves, cleared for still scans
constexpr RegisterField kScanMotorEnable{0x02, 4, 4, "scan motor enable"};  // clear: a still scan
constexpr RegisterField kMotorRun{0x02, 4, 3, "motor run bits"};  // bits 4 and 3 together, set for a move
constexpr RegisterField kMotorBit5{0x02, 5, 5, "motor control bit 5"};  // set for user and search scans
constexpr RegisterField kMotorBit6{0x02, 6, 6, "motor control bit 6"};  // set for calibration and still scans

// 0x03: lamps and lamp-off timer.
constexpr RegisterField kLampTimerEnable{0x03, 7, 7, "lamp timer enable"};  // 0 -> 1 restarts the idle count
constexpr RegisterField kLampBit6{0x03, 6, 6, "lamp register bit 6"};  // set with a window shading upload
constexpr RegisterField kLampSelect{0x03, 5, 4, "lamp select"};  // 01 reflective on, 11 film on
constexpr RegisterField kLampFilm{0x03, 5, 5, "film lamp select"};
constexpr RegisterField kLampOn{0x03, 4, 4, "lamp on"};
constexpr RegisterField kLampTimerCount{0x03, 3, 0, "lamp timer count"};  // 0: never
constexpr uint8_t kLampSelectReflective = 0x1;
constexpr uint8_t kLampSelectFilm = 0x3;

// 0x04: pixel format.
constexpr RegisterField kLineArt{0x04, 7, 7, "line art"};
constexpr RegisterField kWideSamples{0x04, 6, 6, "16-bit samples"};
constexpr RegisterField kColourFormat{0x04, 3, 2, "colour format"};  // 0: pixel-interleaved colour
constexpr RegisterField kGreyChannel{0x04, 5, 4, "grey channel"};     // the colour a grey scan reads
constexpr uint32_t kGreyFormat = 2;  // kColourFormat of the profile's grey modes: one channel

// 0x05: output resolution, lamp timer scale, gamma.
constexpr RegisterField kOutputDpiBase{0x05, 7, 6, "output resolution base"};  // 600 << field
constexpr RegisterField kLampTimerScale{0x05, 5, 4, "lamp timer scale"};  // count << field minutes
constexpr RegisterField kGammaEnable{0x05, 3, 3, "8-bit gamma enable"};

// 0x06: clocks and the bring-up mark.
constexpr RegisterField kPixelClock{0x06, 7, 5, "pixel clock"};  // 6: 18, 7: 16, else 12 clocks a pixel
constexpr RegisterField kBroughtUp{0x06, 4, 4, "brought-up mark"};  // plain storage; survives a reopen
constexpr RegisterField kShadingUnit{0x06, 3, 3, "shading coefficient unit"};  // 1: 0x4000, 0: 0x2000
constexpr RegisterField kControl06Low{0x06, 2, 0, "register 0x06 bits 2..0"};  // 6 for the feed self-test

// 0x08: gamma end flags.
constexpr RegisterField kGammaTopStepRises{0x08, 6, 6, "gamma top step rises"};  // clear when the top step is flat
constexpr RegisterField kGammaTopFlags{0x08, 5, 3, "gamma top flags"};  // bit 5 - channel
constexpr RegisterField kGammaBottomFlags{0x08, 2, 0, "gamma bottom flags"};  // bit 2 - channel
constexpr uint8_t kGammaFlags = 0x08;

// 0x09, 0x0A, 0x0B, 0x0D.
constexpr RegisterField kStepClockDivisor{0x09, 7, 6, "step clock divisor"};  // v + 1 when non-zero
constexpr RegisterField kWarmedUp{0x0A, 4, 4, "warmed-up flag"};  // cleared at a lamp switch, set without warm-up
constexpr RegisterField kMotor0ABit5{0x0A, 5, 5, "register 0x0A bit 5"};  // cleared before every move
constexpr RegisterField kClockSelector{0x0B, 7, 5, "system clock selector"};
constexpr RegisterField kBufferSize{0x0B, 2, 0, "buffer size selector"};  // picks the threshold base
constexpr RegisterField kStartBit0{0x0D, 0, 0, "register 0x0D bit 0"};  // set before a scan starts
constexpr RegisterField kStartBit2{0x0D, 2, 2, "register 0x0D bit 2"};  // set before search and calibration scans

// Sensor timing bits cleared when a scan ends.
constexpr RegisterField kTiming16Bit7{0x16, 7, 7, "register 0x16 bit 7"};
constexpr RegisterField kTiming18Bit4{0x18, 4, 4, "register 0x18 bit 4"};
constexpr RegisterField kTiming1CBit7{0x1C, 7, 7, "register 0x1C bit 7"};
constexpr RegisterField kTiming1CBit6{0x1C, 6, 6, "register 0x1C bit 6"};
constexpr RegisterField kTiming1CBit5{0x1C, 5, 5, "register 0x1C bit 5"};

constexpr RegisterField kPerColourExposure{0x17, 7, 6, "per-colour exposure"};  // 1: 0x10-0x15 apply
constexpr RegisterField kReadOutDivider{0x1C, 4, 3, "read-out divider"};  // 1, 2, 4
constexpr RegisterField kTimeFactor{0x1C, 2, 0, "time factor"};  // line period and step clock x 2^field
constexpr RegisterField kLineSelect{0x1E, 3, 0, "line select"};  // line time x (field + 1)

// Motor step types and table multiplier.
constexpr RegisterField kScanStepType{0x67, 7, 6, "scan step type"};  // 0 full .. 3 eighth
constexpr RegisterField kMoveStepType{0x68, 7, 6, "move step type"};
constexpr RegisterField kTableMultiplier{0x9D, 3, 2, "table multiplier"};  // 2^field

// 0x6C, 0xA6: output lines, infrared lamp.
constexpr RegisterField kHighResolution{0x6C, 1, 1, "high-resolution flag"};  // set from 2400 dpi up
constexpr RegisterField kOutputLineA{0x6C, 5, 5, "output line A"};
constexpr RegisterField kOutputLineB{0x6C, 6, 6, "output line B"};
constexpr RegisterField kInfraredLamp{0x6C, 7, 7, "infrared lamp on"};
constexpr RegisterField kOutputLineA2{0xA6, 0, 0, "output line A second bit"};

// 0x6D (read): film-unit sense and the button code r (bit 3 = r bit 0,
// bit 5 = r bit 1, bit 6 = r bit 2).
constexpr RegisterField kButtonBit0{0x6D, 3, 3, "button code bit 0"};
constexpr RegisterField kButtonBit1{0x6D, 5, 5, "button code bit 1"};
constexpr RegisterField kButtonBit2{0x6D, 6, 6, "button code bit 2"};
constexpr RegisterField kFilmUnitAbsent{0x6D, 7, 7, "film unit absent"};  // 0 when attached

// 0x41 (read): status.
constexpr RegisterField kMotorBusy{0x41, 0, 0, "motor busy"};
constexpr RegisterField kAfeBusy{0x41, 1, 1, "AFE busy"};
constexpr RegisterField kLampLit{0x41, 2, 2, "lamp lit"};
constexpr RegisterField kAtHome{0x41, 3, 3, "carriage at home"};
constexpr RegisterField kDataReady{0x41, 4, 4, "data ready"};
constexpr RegisterField kScanRunning{0x41, 5, 5, "scan running"};
constexpr RegisterField kBufferEmpty{0x41, 6, 6, "scan running, buffer empty"};

// Every field above, for tests and diagnostics.
inline constexpr RegisterField kRegisterFields[] = {
    kScanEnable, kShadingPlacement, kScanControlLow, kShadingEnable, kLineSequential,
    kMotorBit0, kMoveBackward, kMotorBit3, kScanMotorEnable, kMotorRun, kMotorBit5, kMotorBit6,
    kLampTimerEnable, kLampBit6, kLampSelect, kLampFilm, kLampOn, kLampTimerCount,
    kLineArt, kWideSamples, kColourFormat,
    kOutputDpiBase, kLampTimerScale, kGammaEnable,
    kPixelClock, kBroughtUp, kShadingUnit, kControl06Low,
    kGammaTopStepRises, kGammaTopFlags, kGammaBottomFlags,
    kStepClockDivisor, kWarmedUp, kMotor0ABit5, kClockSelector, kBufferSize, kStartBit0, kStartBit2,
    kTiming16Bit7, kTiming18Bit4, kTiming1CBit7, kTiming1CBit6, kTiming1CBit5,
    kPerColourExposure, kReadOutDivider, kTimeFactor, kLineSelect,
    kScanStepType, kMoveStepType, kTableMultiplier,
    kHighResolution, kOutputLineA, kOutputLineB, kInfraredLamp, kOutputLineA2,
    kButtonBit0, kButtonBit1, kButtonBit2, kFilmUnitAbsent,
    kMotorBusy, kAfeBusy, kLampLit, kAtHome, kDataReady, kScanRunning, kBufferEmpty,
};

}  // namespace reg
}  // namespace xtr::device
