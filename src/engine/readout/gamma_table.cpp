#include "engine/readout/gamma_table.h"

namespace xtr::engine {

namespace {
constexpr uint32_t kCurveLength = 65536;
}

bool BuildAsicGammaTable(const uint8_t* levels, AsicGammaTable& table) {
    if (levels == nullptr) return false;
    int32_t direction = 0;
    int32_t lastStep = 0;
    for (uint32_t i = 1; i < kCurveLength; ++i) {
        const int32_t d = (levels[i] > levels[i - 1]) - (levels[i] < levels[i - 1]);
        if (d != 0) {
            if (direction != 0 && d != direction) return false;  // not monotonic
            direction = d;
        }
        lastStep = d;
    }
    table = AsicGammaTable{};
    table.direction = direction;
    table.lastStepFlat = (lastStep == 0);
    uint16_t* T = table.entries;
    const uint32_t first = levels[0];
    const uint32_t last = levels[kCurveLength - 1];
    if (direction == 1) {
        if (first != 0) {
            table.bottomFlag = true;
            T[0] = static_cast<uint16_t>(first);
            for (uint32_t v = 1; v < first; ++v) T[v] = 0;
        }
        if (last != 255) {
            table.topFlag = true;
            T[255] = static_cast<uint16_t>(last);
            for (uint32_t v = last + 1; v < 255; ++v) T[v] = 0xFFFF;
        }
    } else {
        if (last != 0) {
            table.bottomFlag = true;
            T[0] = static_cast<uint16_t>(last);
            for (uint32_t v = 1; v < last; ++v) T[v] = 0xFFFF;
        }
        if (first != 255) {
            table.topFlag = true;
            T[255] = static_cast<uint16_t>(first);
            for (uint32_t v = first + 1; v < 255; ++v) T[v] = 0;
        }
    }
    // Thresholds, visiting the curve in its own direction (a flat curve
    // from the end, like a falling one).
    const bool rising = (direction == 1);
    uint32_t p = rising ? 0 : kCurveLength - 1;
    uint32_t prev = levels[p];
    uint32_t prevPos = p;
    T[prev] = static_cast<uint16_t>(p);
    for (uint32_t step = 1; step < kCurveLength; ++step) {
        p = rising ? step : kCurveLength - 1 - step;
        const uint32_t level = levels[p];
        if (level == prev) continue;
        T[level] = static_cast<uint16_t>(p);
        // Levels the curve skips take the position of the previous level.
        for (uint32_t v = prev + 1; v < level; ++v) T[v] = static_cast<uint16_t>(prevPos);
        prev = level;
        prevPos = p;
    }
    return true;
}

}  // namespace xtr::engine
