// Scan engine read-out paths, each beside a memcpy of the same bytes: the
// re-alignment of delivered lines (ring buffer -> staging -> delay ring ->
// caller, as TakeDelayedLines runs it), the 16-bit gamma pass, the infrared
// reduction, the 100-to-75 dpi conversion and the 4800-dpi averaging; and
// the conversion of a tone curve into the ASIC's gamma table (SetGamma).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/scan/image_ring_buffer.h"
#include "engine/readout/line_delay_buffer.h"
#include "engine/readout/gamma_table.h"
#include "engine/readout/line_processing.h"

namespace {

using namespace xtr::engine;

const std::vector<int32_t> kColour4800 = {192, 200, 96, 104, 0, 8};
const std::vector<int32_t> kColour2400 = {96, 48, 0};

std::vector<uint8_t> Filled(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{1});
    return v;
}

// The bytes each benchmark moves, for its memcpy companion.
void Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const auto src = Filled(bytes);
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Full-width lines (8.5 inch) at `dpi` and `bits`, 16 lines per request.
void TakeDelayedLines(benchmark::State& state, int32_t dpi, int32_t bits,
                      const std::vector<int32_t>& offsets) {
    constexpr int32_t kLines = 16;
    ScanGeometry g;
    g.bitsPerPixel = bits;
    g.xDpi = g.yDpi = dpi;
    g.pixelsPerLine = 40800 * dpi / 4800;
    g.bytesPerLine = g.pixelsPerLine * bits / 8;
    g.lineOffsets = offsets.data();
    g.lineOffsetCount = static_cast<int32_t>(offsets.size());
    int32_t spread = 0;
    for (int32_t o : offsets) spread = std::max(spread, o * dpi / 4800);
    g.lineCount = spread + kRealignPieceLines;  // as the scan sizes it
    const int32_t W = g.bytesPerLine;
    LineDelayBuffer delay(g);
    ImageRingBuffer ring(kRingCapacity);
    const auto device = Filled(static_cast<size_t>(W) * kLines);
    std::vector<uint8_t> staging(static_cast<size_t>(W) * kRealignPieceLines);
    std::vector<uint8_t> out(static_cast<size_t>(W) * kLines);
    for (auto _ : state) {
        state.PauseTiming();
        (void)ring.Put(device.data(), W * kLines);  // the reader thread's part
        state.ResumeTiming();
        // In pieces of kRealignPieceLines, as TakeDelayedLines serves a request.
        for (int32_t done = 0; done < kLines; done += kRealignPieceLines) {
            for (int32_t i = 0; i < kRealignPieceLines; ++i) {
                (void)ring.Get(staging.data() + static_cast<size_t>(i) * W, W);
            }
            delay.Put(staging.data(), W * kRealignPieceLines);
            for (int32_t i = 0; i < kRealignPieceLines; ++i) {
                delay.Take(out.data() + static_cast<size_t>(done + i) * W, W, 0);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * kLines);
}

void Gamma16(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    auto data = Filled(bytes);
    std::vector<uint16_t> table(65536);
    std::iota(table.begin(), table.end(), uint16_t{0});
    const uint16_t* tables[3] = {table.data(), table.data(), table.data()};
    for (auto _ : state) {
        ApplyGamma16(data.data(), bytes / 2, tables);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// One channel's curve (65536 levels, the high bytes of the front end's
// curve) into the 256-entry table: arg 0 the identity, 1 a 2.2 gamma curve,
// 2 an inverted identity. Bytes counted at the input.
void AsicGamma(benchmark::State& state) {
    std::vector<uint8_t> levels(65536);
    for (uint32_t i = 0; i < levels.size(); ++i) {
        const uint32_t v = state.range(0) == 0   ? i
                           : state.range(0) == 1 ? static_cast<uint32_t>(65535.0 * std::pow(i / 65535.0, 1 / 2.2))
                                                 : 65535 - i;
        levels[i] = static_cast<uint8_t>(v >> 8);
    }
    AsicGammaTable table;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildAsicGammaTable(levels.data(), table));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}

void Infrared(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));  // 24-bit input
    const auto rgb = Filled(bytes);
    std::vector<uint8_t> out(bytes / 3);
    for (auto _ : state) {
        ReduceInfrared(rgb.data(), out.data(), bytes / 3);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Four full-width 100-dpi lines into three 75-dpi lines.
void Convert75(benchmark::State& state) {
    const int32_t bits = static_cast<int32_t>(state.range(0));
    const int32_t inPixels = 40800 * 100 / 4800 / 4 * 4;
    const int32_t outPixels = inPixels / 4 * 3;
    const int32_t inStride = inPixels * bits / 8;
    const int32_t outStride = outPixels * bits / 8;
    const auto in = Filled(static_cast<size_t>(4 * inStride));
    std::vector<uint8_t> out(static_cast<size_t>(3 * outStride));
    for (auto _ : state) {
        Convert100To75(in.data(), inStride, inPixels, out.data(), outStride, outPixels, bits);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * inStride);
}

void Average4800(benchmark::State& state) {
    const int32_t bits = static_cast<int32_t>(state.range(0));
    const int32_t pixels = 40800;
    auto line = Filled(static_cast<size_t>(pixels) * bits / 8);
    const PixelLayout layout = PixelLayout::ForBits(bits);
    for (auto _ : state) {
        AverageNeighbours(line.data(), pixels, layout);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

constexpr int64_t k4800x48 = 40800 * 6 * 16;
constexpr int64_t k2400x24 = 20400 * 3 * 16;

}  // namespace

BENCHMARK_CAPTURE(TakeDelayedLines, 4800dpi_48bit, 4800, 48, kColour4800);
BENCHMARK(Memcpy)->Arg(k4800x48)->Name("Memcpy/TakeDelayedLines_4800dpi_48bit");
BENCHMARK_CAPTURE(TakeDelayedLines, 2400dpi_24bit, 2400, 24, kColour2400);
BENCHMARK(Memcpy)->Arg(k2400x24)->Name("Memcpy/TakeDelayedLines_2400dpi_24bit");
BENCHMARK(Gamma16)->Arg(40800 * 6);
BENCHMARK(Memcpy)->Arg(40800 * 6)->Name("Memcpy/Gamma16");
BENCHMARK(AsicGamma)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Memcpy)->Arg(65536)->Name("Memcpy/AsicGamma");
BENCHMARK(Infrared)->Arg(40800 * 3);
BENCHMARK(Memcpy)->Arg(40800 * 3)->Name("Memcpy/Infrared");
BENCHMARK(Convert75)->Arg(24)->Arg(48);
BENCHMARK(Memcpy)->Arg(4 * 848 * 3)->Arg(4 * 848 * 6)->Name("Memcpy/Convert75");
BENCHMARK(Average4800)->Arg(24)->Arg(48);
BENCHMARK(Memcpy)->Arg(40800 * 3)->Arg(40800 * 6)->Name("Memcpy/Average4800");

BENCHMARK_MAIN();
