// How fast the scene feeds the virtual scanner: 48-bit 600 dpi lines of the
// built-in chart and of a 300 dpi PNG page, beside a memcpy of the same
// bytes. The goal is at least 200 MB/s on one core.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"

namespace {

using xtr::sim::Scene;
using xtr::sim::TruthRequest;
using xtr::sim::TruthSource;

constexpr uint32_t kLinesPerBatch = 64;

TruthRequest FullWidth600() {
    TruthRequest r;
    r.source = TruthSource::Reflective;
    r.xDpi = r.yDpi = 600;
    r.bitsPerPixel = 48;
    r.width = 40832;
    r.length = 52800;
    return r;
}

// A 300 dpi letter page with detail in every pixel, written once.
const std::string& PagePng() {
    static const std::string path = [] {
        const int w = 2550, h = 3300;
        std::vector<uint8_t> px(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    px[(size_t(y) * w + x) * 3 + c] = uint8_t((x * (c + 3) + y * (5 - c) + ((x ^ y) & 31)) & 0xFF);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = w;
        img.height = h;
        img.format = PNG_FORMAT_RGB;
        const std::string p = (std::filesystem::temp_directory_path() / "xtr_scene_bench_page.png").string();
        png_image_write_to_file(&img, p.c_str(), 0, px.data(), 0, nullptr);
        return p;
    }();
    return path;
}

void RunTruth(benchmark::State& state, const Scene& scene) {
    const TruthRequest r = FullWidth600();
    uint32_t pixels = 0, lines = 0, lineBytes = 0;
    if (!xtr::sim::TruthSize(r, pixels, lines, lineBytes)) {
        state.SkipWithError("bad request");
        return;
    }
    std::vector<uint8_t> out(size_t(lineBytes) * kLinesPerBatch);
    uint32_t line = 0;
    for (auto _ : state) {
        if (line + kLinesPerBatch > lines) line = 0;
        if (!xtr::sim::RenderTruthLines(scene, r, line, kLinesPerBatch, out.data())) {
            state.SkipWithError("render failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
        line += kLinesPerBatch;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// Truth lines of the built-in chart (walking down the page).
void BM_ChartTruth48At600(benchmark::State& state) {
    const Scene scene;
    RunTruth(state, scene);
}
BENCHMARK(BM_ChartTruth48At600);

// Truth lines of a 300 dpi PNG page.
void BM_PngPageTruth48At600(benchmark::State& state) {
    Scene scene;
    xtr::sim::SceneOptions o;
    o.doc = PagePng();
    std::string error;
    if (!scene.Load(o, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunTruth(state, scene);
}
BENCHMARK(BM_PngPageTruth48At600);

// The sensor model's access pattern: three channel rows a line, each at its
// row's place, over a 16-unit binned box; bytes counted as the 48-bit line
// they become.
void BM_ChartChannelRowsAt600(benchmark::State& state) {
    const Scene scene;
    const int n = 5104;
    std::vector<float> row(n);
    double y = xtr::sim::geometry::kDocumentOriginY;
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c)
            scene.ReflectiveRow(c, y + 96 * (2 - c), y + 96 * (2 - c) + 16, 412, 8, n, row.data());
        benchmark::DoNotOptimize(row.data());
        y += 8;
        if (y > 50000) y = xtr::sim::geometry::kDocumentOriginY;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 6);
}
BENCHMARK(BM_ChartChannelRowsAt600);

// The yardstick: a memcpy of one batch of the same 48-bit lines.
void BM_MemcpySameBytes(benchmark::State& state) {
    const size_t bytes = size_t(5104) * 6 * kLinesPerBatch;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

BENCHMARK_MAIN();
