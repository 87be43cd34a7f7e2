// How fast the virtual scanner delivers image data through its transport:
// a 600 dpi 48-bit colour scan of the whole glass width (the 1200-dpi
// read-out binned by 4, shading per output pixel, noise on), read in bulk
// chunks as the reader thread does, beside a memcpy of the same bytes. The
// goal is at least 200 MB/s on one core. And the cost of one register poll
// (a select and a read of the status register, as the library's motor and
// data waits do thousands of times a move): the transfer path, the clock and
// the status, without a scan drawing lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/transport.h"
#include "sim/virtual_scanner.h"

namespace {

constexpr uint32_t kOutPixels = 5104;  // 40832 units at 600 dpi
constexpr uint32_t kLineBytes = kOutPixels * 6;
constexpr uint32_t kLines = 400;

class Device {
public:
    explicit Device(const std::string& options) : t_(xtr::sim::OpenVirtualScanner(options.c_str())) {}
    bool ok() const { return t_ != nullptr; }

    void Write(uint8_t reg, uint8_t v) {
        const uint8_t d[2] = {reg, v};
        t_->ControlWrite(0x83, 0, d, 2);
    }
    void Write16(uint8_t reg, uint32_t v) {
        Write(reg, static_cast<uint8_t>(v >> 8));
        Write(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(v));
    }
    void Write24(uint8_t reg, uint32_t v) {
        Write(reg, static_cast<uint8_t>(v >> 16));
        Write16(static_cast<uint8_t>(reg + 1), v & 0xFFFF);
    }
    void Afe(uint8_t reg, uint8_t v) {
        Write(0x51, reg);
        Write(0x3A, 0);
        Write(0x3B, v);
    }
    void MemoryWords(uint16_t address, const std::vector<uint16_t>& words) {
        Write16(0x5B, address);
        const uint8_t port = 0x28;
        t_->ControlWrite(0x83, 0, &port, 1);
        Header(1, static_cast<uint32_t>(words.size() * 2));
        uint32_t n = 0;
        t_->BulkWrite(reinterpret_cast<const uint8_t*>(words.data()), static_cast<uint32_t>(words.size() * 2), &n);
        Write16(0x5B, 0);
    }
    void Header(uint8_t dir, uint32_t count) {
        const uint8_t h[8] = {dir, 0, 0x82, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
        t_->ControlWrite(0x82, 0, h, 8);
    }

    // The registers of a 600-dpi 48-bit colour motion scan from the document
    // origin, with an identity shading table per output pixel.
    void Program() {
        Write(0x06, 0xD0);
        Write(0x03, 0x10);
        for (uint8_t c = 0; c < 3; ++c) {
            Afe(static_cast<uint8_t>(0x20 + c), 90);
            Afe(static_cast<uint8_t>(0x28 + c), 220);
        }
        std::vector<uint8_t> shading(static_cast<size_t>(kOutPixels / 42 + 1) * 512, 0);
        for (uint32_t j = 0; j < kOutPixels; ++j)
            for (int c = 0; c < 3; ++c) {
                uint8_t* at = shading.data() + (j / 42) * 512 + (j % 42) * 12 + c * 4;
                at[2] = 0x00;
                at[3] = 0x20;  // coefficient 0x2000: unity
            }
        Write24(0x29, 0);
        const uint8_t port = 0x3C;
        t_->ControlWrite(0x83, 0, &port, 1);
        Header(1, static_cast<uint32_t>(shading.size()));
        uint32_t n = 0;
        t_->BulkWrite(shading.data(), static_cast<uint32_t>(shading.size()), &n);
        MemoryWords(0x4000, std::vector<uint16_t>(255, 750));
        Write(0x1C, 0x70);  // divider 4
        Write(0x04, 0x50);  // colour, 16-bit samples
        Write(0x05, 0xC0);
        Write16(0x30, 480 + 135);  // the document's left edge
        Write16(0x32, 480 + 135 + kOutPixels * 2);
        Write16(0x2C, 2400);
        Write16(0x38, 12000);
        Write(0x1E, 0);
        Write24(0x35, 1600);
        Write(0x9D, 0);
        Write(0x21, 4);
        Write(0x67, 0x80);
        Write24(0x3D, 4);
        Write(0x02, 0x10);
        Write(0x01, 0x23);
    }

    // One status read as the library makes it: select, then read.
    uint8_t Poll() {
        const uint8_t reg = 0x41;
        t_->ControlWrite(0x83, 0, &reg, 1);
        uint8_t v = 0;
        t_->ControlRead(0x84, 0, &v, 1);
        return v;
    }

    // One scan of `lines` lines read in chunks of 0xF000 bytes.
    size_t Scan(uint32_t lines, std::vector<uint8_t>& buffer) {
        Write(0x01, 0x22);
        Write(0x01, 0x23);
        Write24(0x25, lines);
        Write(0x0F, 0xFF);
        const uint8_t port = 0x45;
        t_->ControlWrite(0x83, 0, &port, 1);
        const uint32_t total = lines * kLineBytes;
        Header(0, total);
        size_t done = 0;
        while (done < total) {
            uint32_t n = 0;
            const uint32_t want = std::min<uint32_t>(total - static_cast<uint32_t>(done), 0xF000);
            if (!t_->BulkRead(buffer.data() + done, want, &n) || n == 0) break;
            done += n;
        }
        return done;
    }

private:
    std::unique_ptr<xtr::platform::Transport> t_;
};

void BM_VirtualScan600dpi48bit(benchmark::State& state) {
    Device device("warm=1,noise=1,seed=4242");
    if (!device.ok()) {
        state.SkipWithError("cannot open the virtual scanner");
        return;
    }
    device.Program();
    std::vector<uint8_t> buffer(static_cast<size_t>(kLines) * kLineBytes);
    for (auto _ : state) {
        const size_t n = device.Scan(kLines, buffer);
        if (n != buffer.size()) {
            state.SkipWithError("short scan");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_VirtualScan600dpi48bit)->Unit(benchmark::kMillisecond);

// Status polls, reported as polls per second.
void BM_StatusPoll(benchmark::State& state) {
    Device device("warm=1,noise=0");
    if (!device.ok()) {
        state.SkipWithError("cannot open the virtual scanner");
        return;
    }
    int64_t polls = 0;
    uint8_t seen = 0;
    for (auto _ : state) {
        seen |= device.Poll();
        ++polls;
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(polls);
}
BENCHMARK(BM_StatusPoll);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<uint8_t> from(static_cast<size_t>(kLines) * kLineBytes, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
