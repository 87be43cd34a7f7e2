// A virtual scanner opened through the transport, with the raw register
// conversation a driver would have with it. Each session gets a machine of
// its own (a unique seed), since machines persist for the process.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/transport.h"
#include "sim/virtual_scanner.h"
#include "support/export_helpers.h"

namespace xtr::sim::testing {

inline std::string UniqueSeed() {
    static std::atomic<int> counter{1000};
    return "seed=" + std::to_string(counter.fetch_add(1));
}

inline std::string TracePath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/xtr-sim-" + name + "-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".trace";
}

using xtr::test::ReadLines;

class Session {
public:
    // `options` are the test's own; a unique seed is added unless it names one.
    explicit Session(const std::string& options, bool uniqueMachine = true) {
        std::string all = options;
        if (uniqueMachine && options.find("seed=") == std::string::npos)
            all = all.empty() ? UniqueSeed() : all + "," + UniqueSeed();
        text = all;
        transport = OpenVirtualScanner(all.c_str());
    }

    bool Select(uint8_t reg) { return transport->ControlWrite(0x83, 0, &reg, 1); }
    bool Write(uint8_t reg, uint8_t value) {
        const uint8_t data[2] = {reg, value};
        return transport->ControlWrite(0x83, 0, data, 2);
    }
    uint8_t Read(uint8_t reg) {
        uint8_t value = 0xEE;
        EXPECT_TRUE(Select(reg));
        EXPECT_TRUE(transport->ControlRead(0x84, 0, &value, 1));
        return value;
    }
    uint32_t Read24(uint8_t reg) {
        const uint32_t a = Read(reg), b = Read(static_cast<uint8_t>(reg + 1)), c = Read(static_cast<uint8_t>(reg + 2));
        return a << 16 | b << 8 | c;
    }
    void Write16(uint8_t reg, uint32_t v) {
        ASSERT_TRUE(Write(reg, static_cast<uint8_t>(v >> 8)));
        ASSERT_TRUE(Write(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(v)));
    }
    void Write24(uint8_t reg, uint32_t v) {
        ASSERT_TRUE(Write(reg, static_cast<uint8_t>(v >> 16)));
        ASSERT_TRUE(Write(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(v >> 8)));
        ASSERT_TRUE(Write(static_cast<uint8_t>(reg + 2), static_cast<uint8_t>(v)));
    }
    void SetBits(uint8_t reg, uint8_t mask, uint8_t bits) {
        const uint8_t v = static_cast<uint8_t>((Read(reg) & ~mask) | (bits & mask));
        ASSERT_TRUE(Write(reg, v));
    }
    bool Header(uint8_t direction, uint32_t count) {
        const uint8_t h[8] = {direction, 0, 0x82, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
        return transport->ControlWrite(0x82, 0, h, 8);
    }
    // ASIC memory write of 16-bit words at a word address (one bulk chunk).
    void WriteWords(uint16_t address, const std::vector<uint16_t>& words) {
        Write16(0x5B, address);
        ASSERT_TRUE(Select(0x28));
        std::vector<uint8_t> bytes;
        for (uint16_t w : words) {
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
        ASSERT_TRUE(Header(1, static_cast<uint32_t>(bytes.size())));
        uint32_t written = 0;
        ASSERT_TRUE(transport->BulkWrite(bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
        ASSERT_EQ(written, bytes.size());
        Write16(0x5B, 0);
    }
    // Reads image bytes with one header, as the driver's bulk read does.
    std::vector<uint8_t> ReadImage(uint32_t count) {
        std::vector<uint8_t> out(count);
        EXPECT_TRUE(Select(0x45));
        EXPECT_TRUE(Header(0, count));
        uint32_t done = 0;
        int empty = 0;
        while (done < count && empty < 5) {
            uint32_t n = 0;
            const uint32_t want = std::min<uint32_t>(count - done, 0xF000);
            if (!transport->BulkRead(out.data() + done, want, &n)) break;
            empty = n == 0 ? empty + 1 : 0;
            done += n;
        }
        out.resize(done);
        return out;
    }
    void WriteAfe(uint8_t reg, uint16_t value) {
        ASSERT_TRUE(Write(0x51, reg));
        ASSERT_TRUE(Write(0x3A, static_cast<uint8_t>(value >> 8 & 1)));
        ASSERT_TRUE(Write(0x3B, static_cast<uint8_t>(value)));
    }
    platform::Clock& Clock() { return *transport->DeviceClock(); }
    uint32_t Now() { return Clock().TickCount(); }
    void Sleep(uint32_t ms) { Clock().Sleep(ms); }
    uint8_t Status() { return Read(0x41); }

    // A carriage move as the driver programs one: table 4 of 255 x d
    // constant periods, half steps, acceleration count `accel`, feed `feed`.
    void Move(int direction, uint32_t accel, uint32_t feed, uint16_t period = 291, int stepType = 1,
              int multiplierField = 2) {
        const uint32_t d = 1u << multiplierField;
        WriteWords(static_cast<uint16_t>(0x4000 + 3 * 0x800), std::vector<uint16_t>(255 * d, period));
        ASSERT_TRUE(Write(0x9D, static_cast<uint8_t>(multiplierField << 2)));
        ASSERT_TRUE(Write(0x68, static_cast<uint8_t>(stepType << 6 | 0x3F)));
        ASSERT_TRUE(Write(0x6A, static_cast<uint8_t>(accel)));
        Write24(0x3D, feed);
        ASSERT_TRUE(Write(0x02, static_cast<uint8_t>(0x18 | (direction < 0 ? 0x04 : 0))));
        ASSERT_TRUE(Write(0x0F, 0xFF));
    }
    // Polls the busy bit with 10 ms sleeps; the virtual time it took.
    uint32_t WaitIdle(uint32_t limitMs = 60000) {
        const uint32_t t0 = Now();
        while ((Status() & 0x01) && Now() - t0 < limitMs) Sleep(10);
        return Now() - t0;
    }

    std::string text;
    std::unique_ptr<platform::Transport> transport;
};

}  // namespace xtr::sim::testing
