/*
 * Computes the carriage position from elapsed time instead of stepping it. Start fixes a move's
 * origin, direction, end position and end time; PositionQ then turns the steps counted by StepsAt
 * into a place between them. Hold and SetPositionQ replace the move by a standstill. Plan times
 * are in 1/100 us, clock times in whole us.
 */
#include "sim/motor.h"

#include <algorithm>

namespace xtr::sim {

void Motor::Start(const MovePlan& plan, uint64_t nowUs, bool stuckPosition, int64_t& toUnits,
                  uint64_t& durationUs) {
    // Must be read before plan_ is replaced: a move started during another begins where the
    // carriage stands now.
    const int64_t from = PositionQ(nowUs);
    plan_ = plan;
    startUs_ = nowUs;
    startQ_ = from;
    // 8 quarter units for a full step, then 4, 2 and 1 for an eighth step.
    stepQ_ = (2 * kQuarter) >> std::clamp(plan.stepType, 0, 3);
    direction_ = stuckPosition ? 0 : (plan.backward ? -1 : 1);
    rampCumUs100_.assign(plan.rampUs100.size() + 1, 0);
    for (size_t i = 0; i < plan.rampUs100.size(); ++i)
        rampCumUs100_[i + 1] = rampCumUs100_[i] + plan.rampUs100[i];
    const uint64_t ramp = plan.rampUs100.size();
    totalSteps_ = 2 * ramp + plan.feedSteps;
    uint64_t totalUs100 = 2 * rampCumUs100_[ramp] + plan.feedSteps * plan.feedUs100;

    int64_t target = from + direction_ * static_cast<int64_t>(totalSteps_) * stepQ_;
    if (direction_ < 0 && target < 0) {
        // The home sensor stops a backward move: the motor ends when the
        // carriage arrives there.
        const uint64_t stepsToHome = static_cast<uint64_t>((from + stepQ_ - 1) / stepQ_);
        // StepsAt needs plan_, the ramp sums and totalSteps_ set above; the bisection relies on
        // its count never falling with time.
        uint64_t lo = 0, hi = totalUs100;
        while (lo < hi) {  // first time at which stepsToHome steps are done
            const uint64_t mid = lo + (hi - lo) / 2;
            if (StepsAt(mid) >= stepsToHome) hi = mid;
            else lo = mid + 1;
        }
        totalUs100 = lo;
        target = 0;
    }
    // The far stop holds the carriage; the motor runs its full time.
    limitQ_ = std::clamp<int64_t>(target, 0, kCarriageTravelUnits * kQuarter);
    endUs_ = nowUs + (totalUs100 + 99) / 100;
    toUnits = limitQ_ / kQuarter;
    durationUs = endUs_ - nowUs;
}

void Motor::Hold(uint64_t nowUs) {
    const int64_t q = PositionQ(nowUs);
    SetPositionQ(q, nowUs);
}

void Motor::SetPositionQ(int64_t q, uint64_t nowUs) {
    startQ_ = limitQ_ = std::clamp<int64_t>(q, 0, kCarriageTravelUnits * kQuarter);
    // With direction 0, PositionQ returns limitQ_ without consulting the old plan.
    direction_ = 0;
    startUs_ = endUs_ = nowUs;
    totalSteps_ = 0;
}

uint64_t Motor::StepsAt(uint64_t t) const {
    const uint64_t ramp = plan_.rampUs100.size();
    const uint64_t rampTime = rampCumUs100_[ramp];
    if (t < rampTime) {
        // Ramp periods 300 and 200 give sums 0, 300, 500; at t = 300 the first larger sum is entry
        // 2, so one step is done.
        return static_cast<uint64_t>(
            std::upper_bound(rampCumUs100_.begin(), rampCumUs100_.end(), t) - rampCumUs100_.begin() - 1);
    }
    t -= rampTime;
    const uint64_t feedTime = plan_.feedSteps * plan_.feedUs100;
    if (t < feedTime) return ramp + (plan_.feedUs100 ? t / plan_.feedUs100 : plan_.feedSteps);
    t -= feedTime;
    if (t >= rampTime) return totalSteps_;
    // Ramp down: the same periods in reverse.
    const uint64_t remaining = rampTime - t;
    // With those sums, 200 into the ramp down leaves 300, which is entry 1: one of two steps is
    // done.
    const uint64_t left = static_cast<uint64_t>(
        std::lower_bound(rampCumUs100_.begin(), rampCumUs100_.end(), remaining) - rampCumUs100_.begin());
    return ramp + plan_.feedSteps + (ramp - std::min(ramp, left));
}

int64_t Motor::PositionQ(uint64_t nowUs) const {
    if (direction_ == 0 || nowUs >= endUs_) return limitQ_;
    const uint64_t steps = StepsAt((nowUs - startUs_) * 100);
    const int64_t q = startQ_ + direction_ * static_cast<int64_t>(steps) * stepQ_;
    return direction_ > 0 ? std::min(q, limitQ_) : std::max(q, limitQ_);
}

}  // namespace xtr::sim
