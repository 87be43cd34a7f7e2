// Motor tables, each beside a memcpy of the same bytes: every carriage move
// and every scan builds a table of 255 x multiplier speeds (an exp and a log
// per entry) and turns it into 16-bit periods before the upload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/motion/motor_table.h"

namespace {

using xtr::engine::kCapDefaultSpeed;
using xtr::engine::MotorTable;

// Bytes of the periods of a table with `entries` entries.
int64_t TableBytes(int64_t entries) { return entries * static_cast<int64_t>(sizeof(uint16_t)); }

void Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(TableBytes(state.range(0)));
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// A move's table: "Motor4" built, timed for half steps at 60 MHz and
// flattened at the default speed.
void MoveTable(benchmark::State& state) {
    const auto entries = static_cast<int32_t>(state.range(0));
    std::vector<uint16_t> periods(static_cast<size_t>(entries));
    for (auto _ : state) {
        MotorTable table(entries, 150, 200, 6000, 6000);
        (void)table.SetTiming(60, 18, 2, 1);
        benchmark::DoNotOptimize(table.Fill(periods.data(), entries, kCapDefaultSpeed));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TableBytes(entries));
}

// Only the periods of a built table (the repeated caps of a move).
void FillOnly(benchmark::State& state) {
    const auto entries = static_cast<int32_t>(state.range(0));
    MotorTable table(entries, 150, 200, 6000, 6000);
    (void)table.SetTiming(60, 18, 2, 1);
    std::vector<uint16_t> periods(static_cast<size_t>(entries));
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Fill(periods.data(), entries, 750));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TableBytes(entries));
}

// 255 entries (multiplier 1) and 1020 (multiplier 4, the built-in profile).
BENCHMARK(Memcpy)->Arg(255)->Arg(1020);
BENCHMARK(MoveTable)->Arg(255)->Arg(1020);
BENCHMARK(FillOnly)->Arg(255)->Arg(1020);

}  // namespace

BENCHMARK_MAIN();
