// A scripted transport, a manual clock and a channel fixture for
// register-protocol tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/usb_channel.h"
#include "platform/clock.h"
#include "platform/transport.h"

namespace xtr::test {

// Time moves only when the code under test sleeps or a transfer says so.
class ManualClock : public platform::Clock {
public:
    uint32_t TickCount() override { return now; }
    void Sleep(uint32_t ms) override {
        now += ms;
        slept += ms;
    }
    uint32_t now = 1000;
    uint32_t slept = 0;
};

// Records every transfer as a line ("cw 83 06d0", "cr 84", "bw 61440", ...)
// and answers from a register array. Failures and delays are scripted.
class FakeTransport : public platform::Transport {
public:
    explicit FakeTransport(ManualClock* clock) : clock_(clock) {}
    ~FakeTransport() override {
        if (closed != nullptr) *closed = true;
    }

    bool GetDescriptor(platform::DeviceDescriptor& out) override {
        out = descriptor;
        return descriptorOk;
    }
    bool ControlWrite(uint8_t request, uint8_t index, const uint8_t* data,
                      uint32_t length) override {
        std::string line = "cw " + Hex(request);
        if (request == 0x8C) line += " i" + Hex(index);
        line += " ";
        for (uint32_t i = 0; i < length; ++i) line += Hex(data[i]);
        log.push_back(line);
        if (failControlWrites > 0) {
            --failControlWrites;
            return false;
        }
        if (request == 0x83 && length == 1) selected = data[0];
        if (request == 0x83 && length == 2) {
            if (writeDelayMs != 0 && data[0] == slowRegister) clock_->now += writeDelayMs;
            regs[data[0]] = (data[0] == slowRegister && corruptSlowWrite) ? uint8_t(data[1] ^ 0xFF)
                                                                           : data[1];
        }
        return true;
    }
    bool ControlRead(uint8_t request, uint8_t, uint8_t* data, uint32_t length) override {
        log.push_back("cr " + Hex(request));
        if (failControlReads > 0) {
            --failControlReads;
            return false;
        }
        if (request == 0x84 && length == 1) data[0] = regs[selected];
        if (request == 0x8E && length == 1) data[0] = speedByte;
        return true;
    }
    bool BulkWrite(const uint8_t*, uint32_t count, uint32_t* written) override {
        log.push_back("bw " + std::to_string(count));
        *written = NextBulkCount(count);
        return true;
    }
    bool BulkRead(uint8_t* data, uint32_t count, uint32_t* read) override {
        log.push_back("br " + std::to_string(count));
        *read = NextBulkCount(count);
        for (uint32_t i = 0; i < *read; ++i) data[i] = static_cast<uint8_t>(i);
        return true;
    }
    platform::Clock* DeviceClock() override { return ownClock; }

    static std::string Hex(uint8_t v) {
        static const char* digits = "0123456789abcdef";
        return std::string{digits[v >> 4], digits[v & 15]};
    }

    // Bulk transfers move everything asked unless `bulkScript` says otherwise
    // (one entry per transfer: bytes moved; -1 = all).
    uint32_t NextBulkCount(uint32_t count) {
        if (bulkScript.empty()) return count;
        const int n = bulkScript.front();
        bulkScript.erase(bulkScript.begin());
        return n < 0 ? count : static_cast<uint32_t>(n);
    }

    platform::DeviceDescriptor descriptor{0x05E3, 0x018A, 0x0100, 0};
    bool descriptorOk = true;
    uint8_t speedByte = 0;
    uint8_t regs[256] = {};
    uint8_t selected = 0;
    int failControlWrites = 0;
    int failControlReads = 0;
    uint8_t slowRegister = 0xFF;
    uint32_t writeDelayMs = 0;
    bool corruptSlowWrite = false;
    std::vector<int> bulkScript;
    std::vector<std::string> log;
    platform::Clock* ownClock = nullptr;  // the device's clock, when it has one
    bool* closed = nullptr;               // set when the transport is destroyed

private:
    ManualClock* clock_;
};

// A channel on a fake transport with a manual clock, for the tests that look
// at the transfers a channel operation puts on the wire.
class FakeChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UseClock(&clock);
        auto t = std::make_unique<FakeTransport>(&clock);
        fake = t.get();
        channel.handle = std::move(t);
    }
    void TearDown() override {
        channel.handle.reset();
        platform::UseClock(nullptr);
    }
    ManualClock clock;
    FakeTransport* fake = nullptr;
    device::UsbChannel channel;
};

}  // namespace xtr::test
