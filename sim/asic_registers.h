// The controller ASIC's register file as the machine implements it: the
// address of every register the model decodes or gives a side effect to,
// and the bit fields it takes apart. This is the device's side of the
// interface: fields are named after what the hardware does with them (a
// lamp's power bit, the film lamp's select bit), and a register the model
// only stores has no name here. Multi-byte values are held most significant
// byte first from their first address.
#pragma once
#include <cstdint>

namespace xtr::sim::asic {

// Bits hi..lo of register `reg`.
struct Field {
    uint8_t reg;
    uint8_t hi;
    uint8_t lo;
};

// The field's bits in place within its register.
constexpr uint8_t Mask(Field f) { return static_cast<uint8_t>(((1u << (f.hi - f.lo + 1)) - 1) << f.lo); }
// The field's value in the register byte `byte`, shifted down.
constexpr uint8_t Bits(uint8_t byte, Field f) { return static_cast<uint8_t>((byte & Mask(f)) >> f.lo); }
// `value` placed at the field's bits (bits above the field's width dropped).
constexpr uint8_t Place(Field f, uint32_t value) { return static_cast<uint8_t>((value << f.lo) & Mask(f)); }
// The field in the register file `regs`.
constexpr uint8_t Get(const uint8_t* regs, Field f) { return Bits(regs[f.reg], f); }
constexpr bool IsSet(const uint8_t* regs, Field f) { return Get(regs, f) != 0; }
// Clears the field in the register file.
constexpr void Clear(uint8_t* regs, Field f) { regs[f.reg] = static_cast<uint8_t>(regs[f.reg] & ~Mask(f)); }
// A 16-bit value at `reg`, `reg` + 1.
constexpr uint32_t Word16(const uint8_t* regs, uint8_t reg) {
    return static_cast<uint32_t>(regs[reg]) << 8 | regs[(reg + 1) & 0xFF];
}

// ---- Registers ----
constexpr uint8_t kScanControl = 0x01;
constexpr uint8_t kMotorControl = 0x02;
constexpr uint8_t kLampControl = 0x03;   // also kept by the unit between processes
constexpr uint8_t kOutputControl = 0x05;  // also kept by the unit between processes
constexpr uint8_t kGammaEnds = 0x08;      // per channel c: bit 5 - c top end, bit 2 - c bottom end
constexpr uint8_t kCommand = 0x0F;        // a write of kCommandStart starts a move or a scan
constexpr uint8_t kCommandStart = 0xFF;
constexpr uint8_t kExposureDelay = 0x10;  // 16-bit per channel c at 0x10 + 2c
constexpr uint8_t kScanRamp = 0x21;       // table 1 entries of a scan's ramp (x the table multiplier)
constexpr uint8_t kLineCount = 0x25;      // 24-bit
constexpr uint8_t kShadingAddress = 0x29;  // 24-bit byte address of the next shading-port byte
constexpr uint8_t kOutputDpi = 0x2C;      // 16-bit
constexpr uint8_t kLineArtThreshold = 0x2E;
constexpr uint8_t kWindowStart = 0x30;    // 16-bit first read-out pixel
constexpr uint8_t kWindowEnd = 0x32;      // 16-bit end read-out pixel
constexpr uint8_t kDataThreshold = 0x35;  // 24-bit, in 16-bit words: data ready from this fill
constexpr uint8_t kLinePeriod = 0x38;     // 16-bit, in pixel periods
constexpr uint8_t kAfeSend = 0x3B;        // the AFE value's low byte; writing it sends the value
constexpr uint8_t kFeedSteps = 0x3D;      // 24-bit microsteps at constant speed
constexpr uint8_t kStatus = 0x41;         // read only, computed (bits below)
constexpr uint8_t kBufferedBytes = 0x42;  // 24-bit, read only, latched by the read of its first byte
constexpr uint8_t kCarriagePosition = 0x48;  // 24-bit, read only, latched the same way
constexpr uint8_t kMemoryAddress = 0x5B;  // 16-bit word address of the next memory-port word
constexpr uint8_t kMoveRamp = 0x6A;       // table 4 entries of a move's ramp (x the table multiplier)
constexpr uint8_t kOutputLines = 0x6C;    // also kept by the unit between processes
constexpr uint8_t kSense = 0x6D;          // input lines; the other bits store what was written

// Bulk ports, selected like a register: ASIC memory (16-bit words), shading
// memory (bytes), the image data (read), and a fourth the device refuses
// to read as a register.
constexpr uint8_t kPortMemory = 0x28;
constexpr uint8_t kPortShading = 0x3C;
constexpr uint8_t kPortImage = 0x45;
constexpr uint8_t kPort4E = 0x4E;

// ---- Fields ----
constexpr Field kScanEnable{kScanControl, 0, 0};         // the start command scans; clearing it aborts
constexpr Field kShadingPerOutput{kScanControl, 1, 1};   // slot j corrects output pixel j
constexpr Field kShadingEnable{kScanControl, 5, 5};
constexpr Field kLineSequential{kScanControl, 7, 7};     // with kColourFormat 0: three line times a line

constexpr Field kMotorReverse{kMotorControl, 2, 2};
constexpr Field kScanMotor{kMotorControl, 4, 4};         // a scan moves the carriage

constexpr Field kLampTimerEnable{kLampControl, 7, 7};    // 0 -> 1 restarts the idle count
constexpr Field kFilmLampSelect{kLampControl, 5, 5};    // the powered lamp is the film lamp
constexpr Field kLampPower{kLampControl, 4, 4};          // the selected lamp is lit; the timer clears it
constexpr Field kLampTimerCount{kLampControl, 3, 0};     // idle counts before the lamps go off; 0 never

constexpr Field kLineArt{0x04, 7, 7};
constexpr Field kWideSamples{0x04, 6, 6};
constexpr Field kGreyChannel{0x04, 5, 4};
constexpr Field kColourFormat{0x04, 3, 2};               // 0: three channels

constexpr Field kOutputDpiBase{kOutputControl, 7, 6};    // 600 << field
constexpr Field kLampTimerScale{kOutputControl, 5, 4};   // a count is 1 << field minutes
constexpr Field kGammaEnable{kOutputControl, 3, 3};

constexpr Field kPixelClock{0x06, 7, 5};                 // 6: 18, 7: 16, else 12 system clocks a pixel
constexpr Field kShadingUnit{0x06, 3, 3};                // coefficient 1.0 is 1 << 14 (set) or 1 << 13

constexpr Field kStepClockDivisor{0x09, 7, 6};           // v + 1 system clocks a step clock; 0: the pixel clock's
constexpr Field kExposureMode{0x17, 7, 6};               // 1: each channel starts late by its kExposureDelay
constexpr Field kReadoutDivider{0x1C, 4, 3};             // 1 << field sensor pixels a read-out pixel
constexpr Field kTimeFactor{0x1C, 2, 0};                 // line period and step clock x (1 << field)
constexpr Field kLineSelect{0x1E, 3, 0};                 // line time x (field + 1)
constexpr Field kAfeValueBit8{0x3A, 0, 0};
constexpr Field kAfeAddress{0x51, 5, 0};
constexpr Field kShadingSlotLead{0x57, 1, 0};            // read-out pixels the shading address runs early
constexpr Field kOutputShadingLead{0x57, 3, 2};          // the same for a table placed per output pixel
constexpr Field kScanStepType{0x67, 7, 6};               // full, half, quarter, eighth steps
constexpr Field kMoveStepType{0x68, 7, 6};
constexpr Field kInfraredLamp{kOutputLines, 7, 7};
constexpr Field kTableMultiplier{0x9D, 3, 2};            // ramp entries x (1 << field)

// kSense: the button lines carry the pressed button's code r (bit 3 r bit 0,
// bit 5 r bit 1, bit 6 r bit 2), pulled high when none is pressed; bit 7 is
// high while no transparency unit is plugged in.
constexpr Field kButtonLine0{kSense, 3, 3};
constexpr Field kButtonLine1{kSense, 5, 5};
constexpr Field kButtonLine2{kSense, 6, 6};
constexpr Field kFilmUnitAbsent{kSense, 7, 7};
constexpr uint8_t kSenseStoredBits = static_cast<uint8_t>(
    ~(Mask(kButtonLine0) | Mask(kButtonLine1) | Mask(kButtonLine2) | Mask(kFilmUnitAbsent)));

// kStatus bits.
constexpr uint8_t kStatusMotorBusy = 0x01;
constexpr uint8_t kStatusAfeBusy = 0x02;
constexpr uint8_t kStatusLampLit = 0x04;
constexpr uint8_t kStatusHome = 0x08;
constexpr uint8_t kStatusDataReady = 0x10;
constexpr uint8_t kStatusScanning = 0x20;
constexpr uint8_t kStatusWaitingForData = 0x40;

// USB-side registers (request 0x8C).
constexpr uint8_t kUsbSystemClock = 0x10;  // the system clock's selector byte

}  // namespace xtr::sim::asic
