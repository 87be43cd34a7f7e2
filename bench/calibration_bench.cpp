// Calibration column statistics on a whole-sensor pass, beside a memcpy of
// the same bytes: the trimmed white means of 80 lines of 41600 pixels of
// 16-bit RGB, and the trimmed dark means of 32 such lines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "calibration/shading_math.h"

namespace {

constexpr int32_t kPixels = 41600;

// Fills the interleaved 16-bit samples from a fixed seed, so equal line counts give identical
// input in every run and benchmark.
std::vector<uint16_t> Lines(int32_t lines) {
    std::vector<uint16_t> v(static_cast<size_t>(kPixels) * 3 * lines);
    uint32_t x = 12345;
    for (uint16_t& s : v) {
        // The unsigned product wraps modulo 2^32, which is well defined and keeps the sequence
        // repeatable.
        x = x * 1664525u + 1013904223u;
        // The shift keeps the top 10 bits, 0 to 1023, so samples span 50000 to 51023 and the cast
        // loses nothing.
        s = static_cast<uint16_t>(50000 + (x >> 22));
    }
    return v;
}

void Memcpy(benchmark::State& state) {
    const auto src = Lines(static_cast<int32_t>(state.range(0)));
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 2);
        benchmark::DoNotOptimize(dst.data());
        // Makes the copied bytes count as observed, so the compiler can't drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size() * 2));
}

void WhiteMeans(benchmark::State& state) {
    const int32_t lines = static_cast<int32_t>(state.range(0));
    const auto src = Lines(lines);
    // Six words per pixel: the outputs start at words 1, 3 and 5 and step by 6, so the last one, 5
    // + 41599 * 6 = 249599, just fits.
    std::vector<uint16_t> table(static_cast<size_t>(kPixels) * 6);
    for (auto _ : state) {
        xtr::calibration::WhiteColumnMeans(src.data(), kPixels, lines, kPixels * 6, table.data() + 1,
                                           table.data() + 3, table.data() + 5, 6, 48);
        benchmark::DoNotOptimize(table.data());
    }
    // Counts the input read, not the means written, so the rate compares directly with Memcpy at
    // the same line count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size() * 2));
}

void DarkMeans(benchmark::State& state) {
    const int32_t lines = static_cast<int32_t>(state.range(0));
    const auto src = Lines(lines);
    // Packed output here, three words per pixel, hence starts 0, 1, 2 and a step of 3.
    std::vector<uint16_t> out(static_cast<size_t>(kPixels) * 3);
    for (auto _ : state) {
        xtr::calibration::DarkColumnMeans(src.data(), kPixels, lines, kPixels * 6, out.data(), out.data() + 1,
                                          out.data() + 2, 3, 48);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size() * 2));
}

// Each Memcpy must keep the line count of the benchmark above it; 80 lines are 19968000 bytes.
BENCHMARK(WhiteMeans)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(DarkMeans)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
