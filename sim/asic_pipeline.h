// The ASIC's image pipeline: from the scene under the sensor to the bytes of
// one output line, as the registers latched at the start command describe
// it: pixel window (0x30-0x33), read-out divider (0x1C bits 4..3), output
// resolution (0x2C-0x2D), pixel format (0x04), exposure (line period),
// the AFE's offset and gain, shading correction from shading memory
// (0x01 bit 5, unit by 0x06 bit 3, placement by 0x01 bit 1) and the 8-bit
// gamma tables of ASIC memory (0x05 bit 3).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/afe.h"
#include "sim/sensor.h"

namespace xtr::sim {

class Scene;

// The shading memory's placement when 0x01 bit 1 is clear: slot q - delay
// corrects read-out pixel q, where the delay is the ASIC's pixel pipeline
// between the read-out counter and the shading memory's address: 18 read-out
// pixels, less the shading address lead of register 0x57 bits 1..0 (0 to 3),
// which the profile's speed sections set per read-out mode. With the table
// placed per output pixel (0x01 bit 1) the address runs 0x57 bits 3..2
// read-out pixels ahead of the window instead.
constexpr int64_t kShadingSlotDelay = 18;
int64_t ShadingSlotDelay(const uint8_t* regs);

struct LineFormat {
    uint32_t windowStart = 0;  // first read-out pixel (0x30-0x31)
    uint32_t windowEnd = 0;    // end read-out pixel (0x32-0x33)
    uint32_t divider = 1;      // read-out divider 1, 2, 4 (0x1C bits 4..3)
    uint32_t outPixels = 0;    // output pixels per line
    bool colour = true;        // three channels (0x04 bits 3..2 == 0)
    int greyChannel = 1;       // channel of a grey scan (0x04 bits 5..4)
    bool wide = false;         // 16-bit samples (0x04 bit 6)
    bool lineArt = false;      // 1 bit per pixel (0x04 bit 7)
    uint32_t bytesPerLine = 0;
};

// Decodes the line format from the register file.
LineFormat DecodeLineFormat(const uint8_t* regs);

// What the pipeline needs besides the registers, latched at scan start.
struct ScanSetup {
    const uint8_t* regs = nullptr;           // the register file
    const uint16_t* asicMemory = nullptr;    // 64 Ki words
    const uint8_t* shadingMemory = nullptr;
    uint32_t shadingBytes = 0;
    const Afe* afe = nullptr;
    const Sensor* sensor = nullptr;
    const Scene* scene = nullptr;
    double exposureUs[3] = {0, 0, 0};  // integration time per channel
    double pitchUnits = 0;             // carriage travel per line (0: still)
    bool noise = true;
    uint64_t seed = 1;
};

class AsicPipeline {
public:
    void Begin(const LineFormat& format, const ScanSetup& setup);
    // Renders one line whose reference row stands at `yUnits` on the glass;
    // `light` holds the three lamps' brightness (reflective, film, infrared).
    void RenderLine(double yUnits, const double* light, uint8_t* out);
    const LineFormat& format() const { return format_; }

private:
    // The steps of Begin, in order.
    void SelectChannels();
    void PlaceCells();
    void BuildCellMaps(int k);
    void LoadShadingSlots(int k);
    void BuildResampling();
    void BuildNoiseTables();
    // Read-out pixels of the window, and the physical pixel it starts at.
    uint32_t ReadoutPixels() const;
    double WindowX() const;

    void SampleScene(int channel, double y, double pitchUnits, const double* light, float* out);
    void BuildGamma(const uint8_t* regs, const uint16_t* memory);

    LineFormat format_;
    ScanSetup setup_;
    int channels_ = 3;
    int channelOf_[3] = {0, 1, 2};
    // Cells: the pixels the analog chain works on (read-out pixels when the
    // shading is placed per sensor pixel and the output is resampled, else
    // output pixels).
    uint32_t cells_ = 0;
    double cellX0_ = 0;       // scene x of cell 0
    double cellWidth_ = 1;    // in physical pixels (= units)
    bool paritySplit_ = false;
    int64_t slotDelay_ = kShadingSlotDelay;
    std::vector<float> gainMap_[3];  // light x PRNU x exposure per cell
    std::vector<float> darkMap_[3];  // dark signal x exposure + register offset per cell
    // What each channel's maps were built from, so that a scan over the same
    // window at the same exposure reuses them (the sensor is the machine's
    // own and never changes).
    struct CellMapKey {
        const Sensor* sensor = nullptr;
        int channel = -1;
        uint32_t cells = 0;
        double windowX = 0, cellWidth = 0, exposure = 0;
        bool operator==(const CellMapKey&) const = default;
    };
    CellMapKey cellMapKey_[3];
    // Shading per cell: dark level and coefficient, or none.
    bool shading_ = false;
    bool shadingPerOutput_ = false;  // slot j corrects output pixel j (0x01 bit 1)
    std::vector<uint16_t> shadeDark_[3];
    std::vector<uint32_t> shadeCoef_[3];
    uint32_t shadeShift_ = 13;
    // Resampling from cells to output pixels.
    bool resample_ = false;
    std::vector<uint32_t> resFirst_;
    std::vector<uint32_t> resCount_;
    // 8-bit output.
    bool gamma_ = false;
    std::vector<uint8_t> gammaLut_[3];
    // What the look-up tables were built from (register 0x08 and the three
    // 256-word tables), so that a scan with the same gamma reuses them.
    std::vector<uint16_t> gammaSource_;
    uint8_t lineArtThreshold_ = 0x80;
    // Analog constants per channel.
    double afeGain_[3] = {1, 1, 1};
    double afeOffset_[3] = {0, 0, 0};
    // Scratch.
    std::vector<float> scene_;
    std::vector<float> scratch_;
    std::vector<uint16_t> samples_[3];
    std::vector<uint16_t> outSamples_[3];
    NoiseSource noise_{1};
    std::vector<float> normalTable_;  // seeded standard normal deviates
    std::vector<float> sigmaLut_;     // noise sigma by signal bucket
};

}  // namespace xtr::sim
