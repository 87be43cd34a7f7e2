#include "engine/motion/motor_table.h"

#include <algorithm>
#include <cmath>

namespace xtr::engine {

MotorTable::MotorTable(int32_t entries, int32_t gamma, int32_t minPps, int32_t defPps,
                       int32_t maxPps) {
    // A table has at least one entry, so lastIndex and every index below it
    // stay valid whatever a caller asks for.
    const int32_t n = std::max<int32_t>(entries, 1);
    speeds.assign(static_cast<size_t>(n), 0);
    lastIndex = n - 1;
    defaultPps = defPps;
    // A gamma of 0 or below has no curve exponent (it would divide by 0);
    // such a curve rises linearly instead.
    const double exponentInverse = gamma > 0 ? gamma / 100.0 : 1.0;
    for (int32_t i = 1; i < n; ++i) {
        const double fraction = static_cast<double>(i) / static_cast<double>(n - 1);
        const double speed = std::exp(std::log(fraction) / exponentInverse) * maxPps;
        // Truncation toward zero; the clamp keeps a wild curve inside i32.
        speeds[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::clamp(speed, -2147483648.0, 2147483647.0));
    }
    // Entry 0 is the slower of the minimum speed and entry 1. A one-entry
    // table has no entry 1; its only speed is the smaller of min and max.
    const int32_t next = n > 1 ? speeds[1] : maxPps;
    speeds[0] = std::min(minPps, next);
}

int32_t MotorTable::PeriodOf(int64_t speed) const {
    // A speed that truncated to 0 (or a negative curve) cannot be divided by:
    // it gets the longest period, as every other too-slow entry does.
    const int64_t denominator = speed * divisor;
    if (speed <= 0 || denominator <= 0) return kLongestPeriod;
    const int64_t period = clockTicks / denominator;
    return static_cast<int32_t>(std::clamp<int64_t>(period, kShortestPeriod, kLongestPeriod));
}

int MotorTable::SetTiming(int32_t clockMHz, int32_t clockDivisor, int32_t stepFactor,
                          int32_t timeFactor) {
    clockTicks = static_cast<int64_t>(clockMHz) << 20;
    divisor = static_cast<int64_t>(timeFactor) * clockDivisor * stepFactor;
    // A zero or negative factor would make every period a division by 0;
    // treat it as 1 so the table stays computable.
    if (divisor <= 0) divisor = 1;
    auto raw = [&](int32_t speed) -> int64_t {
        if (speed <= 0) return int64_t{kLongestPeriod} + 1;
        return clockTicks / (static_cast<int64_t>(speed) * divisor);
    };
    const bool firstTooLong = raw(speeds.front()) > kLongestPeriod;
    const bool lastTooShort = raw(speeds.back()) < kShortestPeriod;
    return (firstTooLong || lastTooShort) ? 0 : 1;
}

int32_t MotorTable::ToPeriods(uint16_t* out, int32_t count) const {
    if (out == nullptr || count <= 0) return 0;
    const int32_t written = std::min(count, lastIndex + 1);
    for (int32_t i = 0; i < written; ++i) {
        out[i] = static_cast<uint16_t>(PeriodOf(speeds[static_cast<size_t>(i)]));
    }
    return written;
}

int32_t MotorTable::Fill(uint16_t* out, int32_t count, int32_t cap) const {
    const int32_t written = ToPeriods(out, count);
    if (written == 0) return 0;
    const int32_t end = written - 1;
    int64_t limit = cap;
    if (cap == kCapDefaultSpeed) limit = PeriodOf(defaultPps);
    limit = std::clamp<int64_t>(limit, kShortestPeriod, kLongestPeriod);
    for (int32_t i = 0; i <= end; ++i) {
        if (out[i] <= limit) {
            for (int32_t j = i; j <= end; ++j) out[j] = static_cast<uint16_t>(limit);
            return i + 1;
        }
    }
    return end + 1;
}

}  // namespace xtr::engine
