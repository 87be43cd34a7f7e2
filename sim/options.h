// Options of the virtual scanner: the text after "sim:", comma-separated
// key=value pairs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xtr::sim {

enum class FaultKind {
    Control,     // ctl@N: the N-th control transfer fails
    Bulk,        // bulk@N: the N-th bulk transfer fails
    Zero,        // zero@N: bulk reads return 0 bytes from the N-th on
    Unplug,      // unplug@N: every transfer from the N-th on fails
    AfeBusy,     // the AFE never reports ready
    MotorStuck,  // the motor busy bit never clears
    NoHome,      // the home sensor never reports home
    NoMove,      // the carriage never moves
    Dark,        // no lamp ever lights
    SlowRegister // slowreg@RR: writes to RR take 150 ms and read back wrong
};

struct Fault {
    FaultKind kind = FaultKind::Control;
    uint32_t argument = 0;  // N (1-based transfer count) or the register
};

// One edge of the button script: at `timeMs` of virtual time (since the
// machine was powered up) button `button` (1..3) is pressed or released.
struct ButtonEvent {
    uint64_t timeMs = 0;
    int button = 0;
    bool pressed = false;
};

struct Options {
    bool tpu = true;
    int usb = 2;
    uint16_t vendorId = 0x05E3;
    uint16_t productId = 0x018A;
    uint16_t release = 0x0100;
    std::string trace;
    uint64_t seed = 1;        // the unit: sensor figures, defects, AFE, dust
    uint64_t noiseSeed = 1;   // the noise; the unit's seed unless noiseseed= names one
    bool noise = true;
    bool warm = false;
    std::vector<Fault> faults;
    std::vector<ButtonEvent> buttons;  // sorted by time
    // Image side.
    std::string doc;      // PNG path; empty = built-in chart
    int docDpi = 300;
    std::string film;     // PNG path; empty = built-in frame; "none" = empty holder
    int filmDpi = 1200;
    std::string ir;       // grey PNG path; empty = built-in
    int dust = 0;         // specks of dust on the film (and a scratch); 0 = none
    double filmDensity = 0;  // the film this many density units darker (0..4)

    // The parsed values that define the physical machine (everything but
    // the trace and the faults): machines with the same key share their
    // state for the life of the process. A new machine option belongs in
    // MachineKey (options.cpp) too.
    std::string machineKey;

    bool HasFault(FaultKind kind) const;
    // The register of slowreg@RR, or -1.
    bool IsSlowRegister(uint8_t reg) const;
};

// Parses `text` (may be null or empty). False with `error` set when an
// option is unknown or malformed; `out.trace` is kept even then when the
// trace option came before the bad one, so the failure can be traced.
[[nodiscard]] bool ParseOptions(const char* text, Options& out, std::string& error);

}  // namespace xtr::sim
