// The physical state of a virtual scanner that outlives the host process:
// a real scanner stays powered while one program ends and the next begins,
// so the next process meets the lamps, the carriage and the transparency
// unit as the last one left them.
//
// One small text file per unit in the library's private temporary
// directory, named after the unit's machine options and holding them in
// full, so that a file of another unit (or one that is not ours at all) is
// never taken. It is replaced atomically; a malformed, foreign or missing
// file leaves the machine powered up fresh.
#pragma once
#include <cstdint>
#include <string>

namespace xtr::sim {

struct UnitState {
    struct LampRecord {
        bool on = false;
        double warmth = 0.0;  // 0 cold .. 1 warm
    };
    LampRecord lamps[3];   // reflective, film, infrared
    int64_t carriageQ = 0;  // carriage position, quarter units
    // The registers that hold the lamps and the lamp-off timer (asic::
    // kLampControl, kOutputControl, kOutputLines); and how long the lamp-off
    // timer had been counting idle time, and whether it had fired.
    uint8_t lampControl = 0;
    uint8_t outputControl = 0;
    uint8_t outputLines = 0;
    uint64_t timerIdleUs = 0;
    bool timerFired = false;
    // When the state was taken: microseconds of real (wall-clock) time.
    int64_t wallUs = 0;
};

// The file of the unit `machineKey` in the private directory; empty when
// there is no usable directory.
std::string UnitStatePath(const std::string& machineKey);

// The file's text and its parser. Parse is false for anything but a
// complete record of the unit `machineKey`.
std::string FormatUnitState(const std::string& machineKey, const UnitState& state);
[[nodiscard]] bool ParseUnitState(const std::string& text, const std::string& machineKey, UnitState& out);

// Writes and reads the unit's file. False when it cannot be written, or
// there is none usable to read.
bool SaveUnitState(const std::string& machineKey, const UnitState& state);
[[nodiscard]] bool LoadUnitState(const std::string& machineKey, UnitState& out);

// Microseconds of real time since the epoch.
int64_t WallClockUs();

}  // namespace xtr::sim
