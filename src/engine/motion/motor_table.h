// MotorTable: an acceleration table of 16-bit step periods built from one of
// the profile's motor curves ("Gamma value, min pps, def pps, max pps").
//
// The speeds rise from near zero to the curve's maximum at the last entry;
// SetTiming fixes the clock arithmetic that turns a speed into a period, and
// Fill writes the periods, flattened from the first entry that reaches a cap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtr::engine {

// Longest and shortest period a table entry can hold.
constexpr int32_t kLongestPeriod = 0xFFFF;
constexpr int32_t kShortestPeriod = 1;
// Fill's cap value meaning "the period of the curve's default speed".
constexpr int32_t kCapDefaultSpeed = -1;
// Entries of a device motor table at table multiplier 1 (register 0x9D
// multiplies them by 1, 2, 4 or 8).
constexpr int32_t kTableBaseEntries = 255;

class MotorTable {
public:
    // `entries` speeds; gamma in hundredths of the curve exponent's inverse
    // (150 gives an exponent of 2/3).
    MotorTable(int32_t entries, int32_t gamma, int32_t minPps, int32_t defPps, int32_t maxPps);
    virtual ~MotorTable() = default;

    // Clock in MHz, clock divisor, step factor and time factor. 0 when the
    // first period would exceed 0xFFFF or the last would be below 1 (callers
    // ignore this; the periods are clamped either way).
    int SetTiming(int32_t clockMHz, int32_t clockDivisor, int32_t stepFactor, int32_t timeFactor);

    // Writes up to `count` periods (at most lastIndex + 1); returns how many.
    int32_t ToPeriods(uint16_t* out, int32_t count) const;

    // Writes the periods and flattens them to `cap` from the first entry at
    // or below it; returns the ramp length in entries. A cap of -1 means the
    // period of the default speed.
    int32_t Fill(uint16_t* out, int32_t count, int32_t cap) const;

    // The period of one speed with the current timing, clamped to 1..0xFFFF.
    int32_t PeriodOf(int64_t speed) const;

    int32_t Entries() const { return lastIndex + 1; }
    int32_t Speed(int32_t index) const { return speeds[static_cast<size_t>(index)]; }

    std::vector<int32_t> speeds;  // steps per second, one per entry
    int32_t lastIndex = 0;        // entries - 1
    int32_t defaultPps = 0;       // the curve's default speed
    int64_t clockTicks = 0;       // clock in MHz << 20
    int64_t divisor = 1;          // time factor x clock divisor x step factor
};

}  // namespace xtr::engine
