// A virtual scanner programmed through raw registers for image tests: the
// values the speed sections and the scan programming would write, one scan
// at a time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_session.h"

namespace xtr::sim::testing {

// A scan as raw registers: the values the speed sections and the scan
// programming would write.
struct ScanProgram {
    int divider = 4;              // read-out divider 1, 2, 4
    bool colour = true;
    bool wide = true;             // 16-bit samples
    bool lineArt = false;
    uint32_t windowStart = 480;   // read-out pixels
    uint32_t windowPixels = 200;  // read-out pixels
    uint32_t dpiSet = 4800;       // output = readout * dpiSet / 4800
    uint32_t lines = 1;
    uint32_t linePeriod = 12000;  // pixel periods
    bool motion = false;
    int stepType = 2;             // quarter steps
    uint16_t scanPeriod = 750;    // motor period at speed
    uint32_t rampEntries = 4;     // table 1 reaches the scan period at this entry
    uint32_t accelBound = 0;      // 0x21 (0: rampEntries)
    uint32_t feed = 4;
    uint8_t reg01 = 0x01;         // scan bit; | 0x20 shading; | 0x02 per-output shading
    bool gamma = false;
    uint8_t gain = 75, offset = 96;  // black about 500: nothing clips

    uint32_t OutPixels() const { return (windowPixels * dpiSet + 2400) / 4800; }
    uint32_t LineBytes() const {
        if (lineArt) return (OutPixels() + 7) / 8;
        return OutPixels() * (colour ? 3 : 1) * (wide ? 2 : 1);
    }
};

class ImageSession : public Session {
public:
    explicit ImageSession(const std::string& options)
        : Session(options.empty() ? "warm=1,noise=0" : "warm=1,noise=0," + options) {
        EXPECT_TRUE(transport) << text;
        EXPECT_TRUE(Write(0x06, 0xD0));
        EXPECT_TRUE(Write(0x03, 0x10));  // reflective lamp
    }

    void MoveTo(uint32_t y) {
        ASSERT_TRUE(Write(0x01, 0x00));  // a start command with bit 0 set would scan
        const int64_t now = Read24(0x48);
        if (now == y) return;
        const int64_t delta = static_cast<int64_t>(y) - now;
        // Half steps: one unit a microstep, no ramp to speak of.
        Move(delta < 0 ? -1 : +1, 1, static_cast<uint32_t>(std::llabs(delta)) - 8, 291, 1, 2);
        WaitIdle();
    }

    void Start(const ScanProgram& p) {
        for (int c = 0; c < 3; ++c) {
            WriteAfe(static_cast<uint8_t>(0x20 + c), p.offset);
            WriteAfe(static_cast<uint8_t>(0x28 + c), p.gain);
        }
        const int dividerField = p.divider == 4 ? 2 : p.divider == 2 ? 1 : 0;
        ASSERT_TRUE(Write(0x1C, static_cast<uint8_t>(0x60 | dividerField << 3)));
        ASSERT_TRUE(Write(0x04, static_cast<uint8_t>(p.lineArt ? 0x98 : (p.colour ? 0x10 : 0x18) | (p.wide ? 0x40 : 0))));
        ASSERT_TRUE(Write(0x05, static_cast<uint8_t>(0xC0 | (p.gamma ? 0x08 : 0))));
        Write16(0x30, p.windowStart);
        Write16(0x32, p.windowStart + p.windowPixels);
        Write16(0x2C, p.dpiSet);
        Write24(0x25, p.lines);
        Write16(0x38, p.linePeriod);
        ASSERT_TRUE(Write(0x1E, 0));
        Write24(0x35, 100);
        if (p.motion) {
            // A ramp of rampEntries entries down to the scan period, then flat.
            std::vector<uint16_t> table(255, p.scanPeriod);
            for (uint32_t i = 0; i + 1 < p.rampEntries && i < 255; ++i)
                table[i] = static_cast<uint16_t>(p.scanPeriod + (p.rampEntries - 1 - i) * 50);
            WriteWords(0x4000, table);
            ASSERT_TRUE(Write(0x9D, 0x00));
            ASSERT_TRUE(Write(0x21, static_cast<uint8_t>(p.accelBound ? p.accelBound : p.rampEntries)));
            ASSERT_TRUE(Write(0x67, static_cast<uint8_t>(p.stepType << 6)));
            Write24(0x3D, p.feed);
            ASSERT_TRUE(Write(0x02, 0x10));
        } else {
            ASSERT_TRUE(Write(0x02, 0x40));
        }
        ASSERT_TRUE(Write(0x01, p.reg01));
        ASSERT_TRUE(Write(0x0F, 0xFF));
    }

    // Switches the reflective lamp off and waits, as the driver does before
    // dark lines, until its afterglow has died away.
    void LampOff() {
        ASSERT_TRUE(Write(0x03, 0x00));
        Sleep(200);
    }
    void LampOn() { ASSERT_TRUE(Write(0x03, 0x10)); }

    // Writes shading memory from byte address 0 as the driver does: the
    // address in 0x29-0x2B, then one bulk transfer to port 0x3C.
    void WriteShading(const std::vector<uint8_t>& memory) {
        Write24(0x29, 0);
        ASSERT_TRUE(Select(0x3C));
        ASSERT_TRUE(Header(1, static_cast<uint32_t>(memory.size())));
        uint32_t written = 0;
        ASSERT_TRUE(transport->BulkWrite(memory.data(), static_cast<uint32_t>(memory.size()), &written));
        ASSERT_EQ(written, memory.size());
    }

    std::vector<uint8_t> Scan(const ScanProgram& p) {
        Start(p);
        auto data = ReadImage(p.LineBytes() * p.lines);
        EXPECT_EQ(data.size(), static_cast<size_t>(p.LineBytes()) * p.lines);
        EXPECT_TRUE(Write(0x01, 0x00));
        return data;
    }
};

inline uint16_t Sample16(const std::vector<uint8_t>& d, size_t index) {
    return static_cast<uint16_t>(d[2 * index] | d[2 * index + 1] << 8);
}

// Puts the dark level and coefficient of channel `ch` into shading slot
// `slot` of a shading memory image (42 slots of 12 bytes a 512-byte block).
inline void PutShadingSlot(std::vector<uint8_t>& memory, uint32_t slot, int ch, uint16_t dark, uint16_t coef) {
    const size_t at = static_cast<size_t>(slot / 42) * 512 + (slot % 42) * 12 + static_cast<size_t>(ch) * 4;
    if (at + 4 > memory.size()) memory.resize(at + 4, 0);
    memory[at] = static_cast<uint8_t>(dark);
    memory[at + 1] = static_cast<uint8_t>(dark >> 8);
    memory[at + 2] = static_cast<uint8_t>(coef);
    memory[at + 3] = static_cast<uint8_t>(coef >> 8);
}

}  // namespace xtr::sim::testing
