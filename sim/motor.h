// The carriage and its stepper motor.
//
// A move is what the ASIC makes of its registers at the start command: an
// acceleration ramp up the first `rampEntries` periods of the uploaded
// table, `feedSteps` microsteps at the ramp's last period, the ramp down in
// reverse. A microstep is 2 / 2^stepType units of 1/4800 inch (the motor
// has 2400 full steps per inch), so the distance is the inverse of the
// driver's arithmetic. The carriage stops at home (the ASIC stops the motor
// on the home sensor when moving backward) and at the far end of its travel
// (the motor keeps stepping against the stop until its time is up).
#pragma once
#include <cstdint>
#include <vector>

namespace xtr::sim {

// Carriage travel from home to the far stop, in units (about 12.3 inches:
// the 56128-unit glass plus the home and end margins).
constexpr int64_t kCarriageTravelUnits = 59000;
// Positions are kept in quarter units, the eighth-step microstep.
constexpr int64_t kQuarter = 4;

struct MovePlan {
    bool backward = false;
    int stepType = 0;                 // 0 full .. 3 eighth
    std::vector<uint32_t> rampUs100;  // ramp step durations, in 1/100 us
    uint64_t feedSteps = 0;           // constant-speed microsteps
    uint32_t feedUs100 = 0;           // their duration each, 1/100 us
};

class Motor {
public:
    // Starts a move at `nowUs`. `stuckPosition` keeps the carriage still
    // (the nomove fault). Returns the move's planned end position and
    // duration through the out parameters (for the trace).
    void Start(const MovePlan& plan, uint64_t nowUs, bool stuckPosition, int64_t& toUnits,
               uint64_t& durationUs);
    // Ends any motion at `nowUs` where the carriage stands.
    void Hold(uint64_t nowUs);

    bool Busy(uint64_t nowUs) const { return nowUs < endUs_; }
    // Position in quarter units at `nowUs`.
    int64_t PositionQ(uint64_t nowUs) const;
    int64_t PositionUnits(uint64_t nowUs) const { return PositionQ(nowUs) / kQuarter; }
    void SetPositionQ(int64_t q, uint64_t nowUs);
    uint64_t EndUs() const { return endUs_; }

private:
    // Microsteps done `elapsedUs100` after the start of the current move.
    uint64_t StepsAt(uint64_t elapsedUs100) const;

    int64_t startQ_ = 0;          // position at the move's start
    int64_t limitQ_ = 0;          // where the move ends (after the stops)
    int direction_ = 0;           // +1, -1 or 0
    int64_t stepQ_ = 0;           // quarter units per microstep
    uint64_t startUs_ = 0;
    uint64_t endUs_ = 0;
    MovePlan plan_;
    std::vector<uint64_t> rampCumUs100_;  // cumulative ramp time
    uint64_t totalSteps_ = 0;
};

}  // namespace xtr::sim
