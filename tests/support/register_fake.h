// A register-level stand-in for the scanner: a register array behind the
// register protocol, scripted read values, and failures of one register's
// reads or writes. Time is a manual clock that moves only when the code under
// test sleeps. Used to drive the service sequences and the button read
// without a device model.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "engine/scanner.h"
#include "platform/clock.h"
#include "platform/transport.h"

namespace xtr::test {

// Atomic: a scan start's reader thread polls through the fake (each
// transfer advances the clock) while the starting thread sleeps on it.
class StepClock : public platform::Clock {
public:
    uint32_t TickCount() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
    std::atomic<uint32_t> now{5000};
};

class RegisterFake : public platform::Transport {
public:
    bool GetDescriptor(platform::DeviceDescriptor& out) override {
        out = {0x05E3, 0x018A, 0x0100, 0};
        return true;
    }
    bool ControlWrite(uint8_t request, uint8_t, const uint8_t* data, uint32_t length) override {
        if (request != 0x83) return true;  // headers, interface registers: accepted
        if (length == 1) {
            selected = data[0];
            return true;
        }
        if (length != 2) return false;
        const uint8_t reg = data[0];
        // Every try of the failing write fails, so the channel's retries do
        // not get it through.
        if (reg == failWriteRegister && writeCount[reg] >= failWriteAfter) return false;
        ++writeCount[reg];
        regs[reg] = data[1];
        writes.emplace_back(reg, data[1]);
        if (reg == 0x0F && data[1] == 0xFF) StartMove();
        return true;
    }
    bool ControlRead(uint8_t request, uint8_t, uint8_t* data, uint32_t length) override {
        clock.now += 1;  // every transfer takes time, so polling loops time out
        if (length != 1) return false;
        if (request == 0x8E) {
            data[0] = 0;  // high speed
            return true;
        }
        if (selected == failReadRegister) return false;
        if (selected == 0x41) {
            // Status: bit 0 motor busy, bit 3 home (the lamp bit 2 as set).
            const bool busy = motorStuck || clock.now < busyUntil;
            regs[0x41] = static_cast<uint8_t>((regs[0x41] & ~0x09) | (busy ? 0x01 : 0) |
                                              (((position == 0 && !homeNever) || homeStuck) ? 0x08 : 0));
        }
        auto& script = readScript[selected];
        if (!script.empty()) {
            data[0] = script.front();
            if (script.size() > 1) script.pop_front();  // the last value stays
            return true;
        }
        data[0] = regs[selected];
        return true;
    }
    bool BulkWrite(const uint8_t*, uint32_t count, uint32_t* written) override {
        *written = count;
        return true;
    }
    bool BulkRead(uint8_t* data, uint32_t count, uint32_t* read) override {
        for (uint32_t i = 0; i < count; ++i) data[i] = 0;
        *read = count;
        return true;
    }
    platform::Clock* DeviceClock() override { return &clock; }

    // A move from the registers MoveCarriage programs: feed length
    // 0x3D-0x3F plus two ramps of 0x6A x table multiplier (0x9D bits 3-2)
    // motor steps of the step type in 0x68 bits 7-6, direction 0x02 bit 2.
    // The carriage stops at home.
    void StartMove() {
        ++moves;
        if (noMove) return;
        const int64_t feed = (int64_t{regs[0x3D]} << 16) | (int64_t{regs[0x3E]} << 8) | regs[0x3F];
        const int64_t multiplier = int64_t{1} << ((regs[0x9D] >> 2) & 3);
        const int64_t steps = feed + 2 * multiplier * regs[0x6A];
        const int64_t stepFactor = int64_t{1} << ((regs[0x68] >> 6) & 3);
        const int64_t units = steps * 2 / stepFactor;
        position += (regs[0x02] & 0x04) ? -units : units;
        if (position < 0) position = 0;
        farthest = std::max(farthest, position);
        busyUntil = clock.now + moveBusyMs;
    }

    // The values of the successful writes of `reg`, in order.
    std::vector<uint8_t> WritesOf(uint8_t reg) const {
        std::vector<uint8_t> out;
        for (const auto& [r, v] : writes)
            if (r == reg) out.push_back(v);
        return out;
    }

    StepClock clock;
    uint8_t regs[256] = {};
    std::deque<uint8_t> readScript[256];  // values answered before regs[] (the last repeats)
    int failWriteRegister = -1;           // this register's writes fail ...
    uint32_t failWriteAfter = 0;          // ... once it has been written this often
    int failReadRegister = -1;            // reads of this register fail
    uint32_t writeCount[256] = {};
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    uint8_t selected = 0;
    // The carriage, in 1/4800 inch from home.
    int64_t position = 0;
    int64_t farthest = 0;
    int moves = 0;
    uint32_t busyUntil = 0;
    uint32_t moveBusyMs = 5;
    bool noMove = false;     // moves are accepted but the carriage stays
    bool motorStuck = false; // the busy bit never clears
    bool homeStuck = false;  // the home sensor always reads home
    bool homeNever = false;  // the home sensor never reads home
};

// A Scanner (built-in profile) wired to a RegisterFake, with the fake's clock
// as the library's clock for the fixture's life.
class FakeScannerFixture {
public:
    FakeScannerFixture() : scanner(std::make_unique<engine::Scanner>()) {
        auto transport = std::make_unique<RegisterFake>();
        fake = transport.get();
        scanner->Channel().handle = std::move(transport);
        scanner->Channel().usbSpeed = 2;
        platform::UseClock(&fake->clock);
    }
    ~FakeScannerFixture() {
        platform::UseClock(nullptr);
        scanner->Channel().handle.reset();
    }
    FakeScannerFixture(const FakeScannerFixture&) = delete;
    FakeScannerFixture& operator=(const FakeScannerFixture&) = delete;

    std::unique_ptr<engine::Scanner> scanner;
    RegisterFake* fake = nullptr;
};

}  // namespace xtr::test
