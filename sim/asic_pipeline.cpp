#include "sim/asic_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "sim/asic_registers.h"
#include "sim/scene/scene.h"

namespace xtr::sim {

using namespace asic;

namespace {

// Pre-gain counts (16-bit scale) that a fully lit white (reflectance or
// transmittance 1) gives at the centre of the line with nominal PRNU at the
// reference exposure, per lamp and channel. Chosen so that a warm lamp on
// the white reference at AFE gain 1.0 (code 75) and offset 96 gives 8-bit
// maxima near the warm-up targets ("WarmParamR" 60,56,58 and "WarmParamT"
// 64,87,72), and the infrared lamp about half of that.
constexpr float kReflectiveK[3] = {14848, 13824, 14336};
constexpr float kFilmK[3] = {15872, 21760, 17920};
constexpr float kInfraredK[3] = {7000, 7000, 7000};
// Reference exposure: line time x cells summed of the 600-dpi mode
// (3600 us x 2).
constexpr double kReferenceExposure = 7200.0;
// Noise in pre-gain counts: shot noise variance per count, read noise.
constexpr float kShotVariance = 0.25f;
constexpr float kReadNoise = 8.0f;
constexpr uint32_t kNormalTable = 1u << 16;  // a power of two
constexpr uint32_t kSigmaShift = 5;
constexpr uint32_t kSigmaBuckets = 4096;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int64_t ShadingSlotDelay(const uint8_t* regs) { return kShadingSlotDelay - Get(regs, kShadingSlotLead); }

// Photosites summed into one read-out pixel: each colour row is two lines of
// photosites at half the 4800-dpi pitch (even and odd pixels), the odd line
// offset by one unit along the sensor and eight along y. At divider 1 every
// photosite is read; a binned mode reads the even line only, which alone
// already tiles the line at 2400 dpi (divider 2: one photosite a pixel) and
// sums two neighbouring even photosites at divider 4.
uint32_t PhotositesPerPixel(uint32_t divider) { return divider <= 1 ? 1 : divider / 2; }

LineFormat DecodeLineFormat(const uint8_t* regs) {
    LineFormat f;
    f.windowStart = Word16(regs, kWindowStart);
    f.windowEnd = Word16(regs, kWindowEnd);
    f.divider = 1u << Get(regs, kReadoutDivider);
    if (f.divider > 4) f.divider = 4;
    const uint32_t dpiSet = Word16(regs, kOutputDpi);
    const uint32_t base = 600u << Get(regs, kOutputDpiBase);
    const uint32_t n = f.windowEnd > f.windowStart ? f.windowEnd - f.windowStart : 0;
    // Output pixels: the window's width at the output resolution, rounded.
    f.outPixels = static_cast<uint32_t>((static_cast<uint64_t>(n) * dpiSet + base / 2) / base);
    f.lineArt = IsSet(regs, kLineArt);
    f.wide = !f.lineArt && IsSet(regs, kWideSamples);
    f.colour = !f.lineArt && Get(regs, kColourFormat) == 0;
    f.greyChannel = Get(regs, kGreyChannel);
    if (f.greyChannel > 2) f.greyChannel = 1;
    if (f.lineArt) f.bytesPerLine = (f.outPixels + 7) / 8;
    else f.bytesPerLine = f.outPixels * (f.colour ? 3 : 1) * (f.wide ? 2 : 1);
    return f;
}

void AsicPipeline::BuildGamma(const uint8_t* regs, const uint16_t* memory) {
    // Entry v of a channel's table holds the input at which the output
    // becomes v (rising curve) or the last input with output v (falling).
    // The gamma end flags mark entries 0 and 255 that hold the curve's end
    // levels instead of thresholds.
    std::vector<uint16_t> source(memory, memory + 0x300);
    source.push_back(regs[kGammaEnds]);
    if (source == gammaSource_) return;
    gammaSource_ = std::move(source);
    for (int c = 0; c < 3; ++c) {
        const uint16_t* t = memory + 0x100 * c;
        const bool topFlag = (regs[kGammaEnds] >> (5 - c)) & 1;
        const bool bottomFlag = (regs[kGammaEnds] >> (2 - c)) & 1;
        const int lo = bottomFlag ? 1 : 0;
        const int hi = topFlag ? std::min<int>(t[255], 255) : 255;
        const int endLow = bottomFlag ? std::min<int>(t[0], 255) : 0;
        const bool rising = t[std::max(lo, 1)] <= t[std::max(hi - 1, lo)];
        // Levels the curve skips share the threshold of the level before
        // the jump; of the levels holding one threshold the lowest is the
        // curve's own. Below a bottom end level no level is the curve's.
        std::vector<int> best(65536, -1);
        for (int v = std::max(lo, endLow); v <= hi; ++v) {
            if (best[t[v]] < 0) best[t[v]] = v;
        }
        auto& lut = gammaLut_[c];
        lut.assign(65536, static_cast<uint8_t>(endLow));
        int level = -1;
        if (rising) {
            for (int x = 0; x < 65536; ++x) {
                level = std::max(level, best[x]);
                lut[x] = static_cast<uint8_t>(level < 0 ? endLow : level);
            }
        } else {
            for (int x = 65535; x >= 0; --x) {
                level = std::max(level, best[x]);
                lut[x] = static_cast<uint8_t>(level < 0 ? endLow : level);
            }
        }
    }
}

void AsicPipeline::Begin(const LineFormat& format, const ScanSetup& setup) {
    format_ = format;
    setup_ = setup;
    noise_ = NoiseSource(setup.seed * 7919 + 17);
    SelectChannels();
    PlaceCells();
    for (int k = 0; k < channels_; ++k) {
        BuildCellMaps(k);
        LoadShadingSlots(k);
        afeGain_[k] = setup.afe->Gain(channelOf_[k]);
        afeOffset_[k] = setup.afe->Offset(channelOf_[k]);
        samples_[k].assign(cells_, 0);
        outSamples_[k].assign(format.outPixels, 0);
    }
    BuildResampling();
    if (setup.noise) BuildNoiseTables();
    gamma_ = !format.wide && IsSet(setup.regs, kGammaEnable);
    if (gamma_) BuildGamma(setup.regs, setup.asicMemory);
    lineArtThreshold_ = setup.regs[kLineArtThreshold];
    scene_.assign(cells_ + 2, 0);
    scratch_.assign(cells_ + 2, 0);
}

uint32_t AsicPipeline::ReadoutPixels() const {
    return format_.windowEnd > format_.windowStart ? format_.windowEnd - format_.windowStart : 0;
}

double AsicPipeline::WindowX() const { return PhysicalPixel(format_.windowStart, format_.divider); }

void AsicPipeline::SelectChannels() {
    channels_ = format_.colour ? 3 : 1;
    if (format_.colour) {
        for (int k = 0; k < 3; ++k) channelOf_[k] = k;
    } else {
        channelOf_[0] = format_.greyChannel;
    }
}

void AsicPipeline::PlaceCells() {
    // Shading: enabled by kShadingEnable; with kShadingPerOutput the table is
    // placed per output pixel from slot 0, otherwise slot q - kShadingSlotDelay
    // corrects read-out pixel q. Shading per read-out pixel of a resampled
    // output works on the read-out pixels and averages them afterwards.
    const uint8_t* regs = setup_.regs;
    const uint32_t readout = ReadoutPixels();
    const uint32_t outPixels = format_.outPixels;
    shading_ = IsSet(regs, kShadingEnable);
    shadingPerOutput_ = IsSet(regs, kShadingPerOutput);
    shadeShift_ = IsSet(regs, kShadingUnit) ? 14 : 13;
    slotDelay_ = ShadingSlotDelay(regs);
    // Shading works on the read-out pixels whenever the output is resampled
    // from them, in both placements (per output pixel, a read-out pixel takes
    // the slot of the output pixel its address falls in).
    resample_ = shading_ && outPixels != readout && readout > 0;
    cells_ = resample_ ? readout : outPixels;

    // Each cell's span along the sensor, in physical pixels.
    const uint32_t divider = format_.divider;
    cellWidth_ = resample_ ? divider
                           : (outPixels > 0 ? static_cast<double>(readout) * divider / outPixels : divider);
    cellX0_ = WindowX() - kFirstActive;
    paritySplit_ = std::fabs(cellWidth_ - 1.0) < 1e-9;
}

void AsicPipeline::BuildCellMaps(int k) {
    // The exposure scales the light and the dark signal, not the registers'
    // output offset; folded into the maps here so that a line costs one
    // multiply-add a cell.
    const int channel = channelOf_[k];
    const Sensor& sensor = *setup_.sensor;
    const uint32_t divider = format_.divider;
    const double exposure = setup_.exposureUs[channel] * PhotositesPerPixel(divider) / kReferenceExposure;
    const double windowX = WindowX();
    const CellMapKey key{&sensor, channel, cells_, windowX, cellWidth_, exposure};
    if (key == cellMapKey_[k] && gainMap_[k].size() == cells_) return;
    cellMapKey_[k] = CellMapKey{};  // rebuilt below; not reusable if this throws
    gainMap_[k].assign(cells_, 0);
    darkMap_[k].assign(cells_, 0);
    // A binned read-out takes the even photosites only: their figures make
    // the pixel (the odd photosites, their register's gain and offset and
    // their defects do not reach it).
    const bool evenOnly = divider > 1;
    for (uint32_t i = 0; i < cells_; ++i) {
        const double cellX = windowX + i * cellWidth_;
        int firstPixel = static_cast<int>(std::floor(cellX));
        const int endPixel = std::max(firstPixel + 1, static_cast<int>(std::ceil(cellX + cellWidth_)));
        const int step = evenOnly ? 2 : 1;
        if (evenOnly && (firstPixel & 1)) ++firstPixel;
        double prnu = 0, dark = 0, bias = 0;
        int pixels = 0;
        for (int x = firstPixel; x < endPixel; x += step, ++pixels) {
            prnu += sensor.Prnu(channel, x);
            dark += sensor.Dark(channel, x);
            bias += sensor.RegisterOffset(channel, x);
        }
        if (pixels == 0) {
            // A cell narrower than the photosite pitch: its even photosite.
            prnu = sensor.Prnu(channel, firstPixel - 1);
            dark = sensor.Dark(channel, firstPixel - 1);
            bias = sensor.RegisterOffset(channel, firstPixel - 1);
            pixels = 1;
        }
        // Summed photosites: the mean times their count (in the exposure).
        gainMap_[k][i] = static_cast<float>(prnu / pixels * Sensor::Light(cellX + cellWidth_ / 2) * exposure);
        darkMap_[k][i] = static_cast<float>(dark / pixels * exposure + bias / pixels);
    }
    cellMapKey_[k] = key;
}

void AsicPipeline::LoadShadingSlots(int k) {
    // Shading memory holds 42 slots in each 512-byte block, 12 bytes a slot:
    // dark level and coefficient (16 bits each, little-endian) per colour.
    // A slot outside the memory leaves its cell uncorrected.
    shadeDark_[k].assign(shading_ ? cells_ : 0, 0);
    shadeCoef_[k].assign(shading_ ? cells_ : 0, 1u << shadeShift_);
    if (!shading_) return;
    const auto channel = static_cast<uint64_t>(channelOf_[k]);
    // Per read-out pixel, slot q - delay corrects read-out pixel q. Per
    // output pixel the address runs `lead` read-out pixels ahead
    // (kOutputShadingLead): read-out pixel q of the window takes the slot of
    // output pixel (q + lead) x out / read-out.
    const int64_t lead = Get(setup_.regs, kOutputShadingLead);
    const uint64_t readout = ReadoutPixels();
    const uint64_t outPixels = format_.outPixels;
    for (uint32_t i = 0; i < cells_; ++i) {
        int64_t slot = static_cast<int64_t>(format_.windowStart) + i - slotDelay_;
        if (shadingPerOutput_) {
            slot = resample_ && readout > 0 ? static_cast<int64_t>((i + static_cast<uint64_t>(lead)) * outPixels / readout)
                                            : static_cast<int64_t>(i);
        }
        if (slot < 0) continue;
        const uint64_t at = static_cast<uint64_t>(slot / 42) * 512 + static_cast<uint64_t>(slot % 42) * 12 +
                            channel * 4;
        if (at + 4 > setup_.shadingBytes) continue;
        shadeDark_[k][i] = Le16(setup_.shadingMemory + at);
        shadeCoef_[k][i] = Le16(setup_.shadingMemory + at + 2);
    }
}

void AsicPipeline::BuildResampling() {
    // Box average of the read-out pixels under each output pixel.
    resFirst_.clear();
    resCount_.clear();
    if (!resample_) return;
    const uint32_t readout = ReadoutPixels();
    const uint32_t outPixels = format_.outPixels;
    for (uint32_t j = 0; j < outPixels; ++j) {
        const auto first = static_cast<uint32_t>(static_cast<uint64_t>(j) * readout / outPixels);
        const uint32_t end =
            std::max(first + 1, static_cast<uint32_t>(static_cast<uint64_t>(j + 1) * readout / outPixels));
        resFirst_.push_back(first);
        resCount_.push_back(std::min(end, readout) - first);
    }
}

void AsicPipeline::BuildNoiseTables() {
    // Long enough for a random start plus a whole line; built once and kept
    // while later scans fit.
    if (normalTable_.size() >= kNormalTable + cells_) return;
    normalTable_.resize(kNormalTable + std::max<uint32_t>(cells_, 65536));
    NoiseSource table(setup_.seed ^ 0xA11CEull);
    for (float& v : normalTable_) v = table.Normal();
    sigmaLut_.resize(kSigmaBuckets);
    for (uint32_t bucket = 0; bucket < kSigmaBuckets; ++bucket) {
        const float signal = static_cast<float>((bucket << kSigmaShift) + (1u << kSigmaShift) / 2);
        sigmaLut_[bucket] = std::sqrt(kShotVariance * signal + kReadNoise * kReadNoise);
    }
}

void AsicPipeline::SampleScene(int channel, double y, double pitchUnits, const double* light, float* out) {
    std::fill(out, out + cells_, 0.0f);
    const Scene* scene = setup_.scene;
    if (!scene || cells_ == 0) return;
    // A line sees a row's photosites (one unit tall) over the carriage's
    // travel during the line (one pitch): the longer of the two, centred on
    // the middle of the travel. Below a unit a pitch (9600 lines per inch)
    // the photosites' height is the longer, and the line still centres
    // where the travel does.
    const double h = std::max(pitchUnits, 1.0);
    const double centre = (pitchUnits - h) / 2;
    const double yEven = y + kRowOffset[channel * 2] + centre;
    const double yOdd = y + kRowOffset[channel * 2 + 1] + centre;
    struct Source {
        double brightness;
        float k;
        bool transmissive;
        int sceneChannel;
    } sources[3] = {
        {light[0], kReflectiveK[channel], false, channel},
        {light[1], kFilmK[channel], true, channel},
        {light[2], kInfraredK[channel], true, kInfrared},
    };
    const int cells = static_cast<int>(cells_);
    for (const Source& s : sources) {
        if (s.brightness <= 0) continue;
        const float scale = static_cast<float>(s.brightness) * s.k;
        const auto sample = [&](double y0, double y1, double x0, double pitch, int count, float* dst) {
            if (s.transmissive) scene->TransmissiveRow(s.sceneChannel, y0, y1, x0, pitch, count, dst);
            else scene->ReflectiveRow(s.sceneChannel, y0, y1, x0, pitch, count, dst);
        };
        if (paritySplit_) {
            // One physical pixel a cell: even cells from the even row, odd
            // cells from the odd row (which pixel is even is the physical
            // pixel's own parity).
            const int firstParity = static_cast<int>(std::llround(cellX0_ + kFirstActive)) & 1;
            const int nA = (cells + 1) / 2, nB = cells / 2;
            const double yA = firstParity ? yOdd : yEven;
            const double yB = firstParity ? yEven : yOdd;
            sample(yA, yA + h, cellX0_, 2 * cellWidth_, nA, scratch_.data());
            for (int i = 0; i < nA; ++i) out[2 * i] += scale * scratch_[i];
            if (nB > 0) {
                sample(yB, yB + h, cellX0_ + cellWidth_, 2 * cellWidth_, nB, scratch_.data());
                for (int i = 0; i < nB; ++i) out[2 * i + 1] += scale * scratch_[i];
            }
        } else {
            // A binned cell is read from the even row alone; a wider cell at
            // divider 1 spans even and odd pixels, whose rows together cover
            // from the even row's place to the odd row's place plus travel.
            const double yEnd = format_.divider > 1 ? yEven + h : yOdd + h;
            sample(yEven, yEnd, cellX0_, cellWidth_, cells, scratch_.data());
            for (int i = 0; i < cells; ++i) out[i] += scale * scratch_[i];
        }
    }
}

void AsicPipeline::RenderLine(double yUnits, const double* light, uint8_t* out) {
    const uint32_t outPixels = format_.outPixels;
    for (int k = 0; k < channels_; ++k) {
        const int c = channelOf_[k];
        SampleScene(c, yUnits, setup_.pitchUnits, light, scene_.data());
        const float gain = static_cast<float>(afeGain_[k]);
        const float offset = static_cast<float>(afeOffset_[k]);
        const float* gm = gainMap_[k].data();
        const float* dm = darkMap_[k].data();
        uint16_t* dst = samples_[k].data();
        const float* sc = scene_.data();
        if (setup_.noise) {
            // Shot and read noise: sigma from a table over the signal, the
            // normal deviates read from a seeded table at a random start.
            const float* sigma = sigmaLut_.data();
            const float* normal = normalTable_.data() + noise_.Next() % kNormalTable;
            for (uint32_t i = 0; i < cells_; ++i) {
                const float signal = std::max(sc[i] * gm[i], 0.0f);
                const uint32_t bucket = std::min(static_cast<uint32_t>(signal) >> kSigmaShift, kSigmaBuckets - 1);
                const float v = (signal + dm[i] + sigma[bucket] * normal[i]) * gain + offset;
                dst[i] = static_cast<uint16_t>(static_cast<int32_t>(std::min(std::max(v, 0.0f), 65535.0f)));
            }
        } else {
            for (uint32_t i = 0; i < cells_; ++i) {
                const float v = (sc[i] * gm[i] + dm[i]) * gain + offset;
                dst[i] = static_cast<uint16_t>(static_cast<int32_t>(std::min(std::max(v, 0.0f), 65535.0f)));
            }
        }
        if (shading_) {
            const uint16_t* sd = shadeDark_[k].data();
            const uint32_t* coef = shadeCoef_[k].data();
            const uint32_t shift = shadeShift_;
            for (uint32_t i = 0; i < cells_; ++i) {
                const uint32_t v = dst[i] > sd[i] ? dst[i] - sd[i] : 0;
                dst[i] = static_cast<uint16_t>(std::min<uint64_t>((static_cast<uint64_t>(v) * coef[i]) >> shift, 65535));
            }
        }
        uint16_t* res = dst;
        if (resample_) {
            res = outSamples_[k].data();
            for (uint32_t j = 0; j < outPixels; ++j) {
                uint32_t sum = 0;
                const uint32_t a = resFirst_[j], m = resCount_[j];
                for (uint32_t i = 0; i < m; ++i) sum += dst[a + i];
                res[j] = static_cast<uint16_t>(sum / m);
            }
        }
        // Pack this channel.
        if (format_.lineArt) {
            if (k == 0) std::memset(out, 0, format_.bytesPerLine);
            for (uint32_t j = 0; j < outPixels; ++j) {
                const uint8_t v = gamma_ ? gammaLut_[c][res[j]] : static_cast<uint8_t>(res[j] >> 8);
                if (v < lineArtThreshold_) out[j >> 3] |= static_cast<uint8_t>(0x80 >> (j & 7));
            }
        } else if (format_.wide) {
            const uint32_t step = static_cast<uint32_t>(channels_) * 2;
            uint8_t* p = out + k * 2;
            for (uint32_t j = 0; j < outPixels; ++j, p += step) {
                p[0] = static_cast<uint8_t>(res[j]);
                p[1] = static_cast<uint8_t>(res[j] >> 8);
            }
        } else {
            const uint32_t step = static_cast<uint32_t>(channels_);
            uint8_t* p = out + k;
            if (gamma_) {
                const uint8_t* lut = gammaLut_[c].data();
                for (uint32_t j = 0; j < outPixels; ++j, p += step) *p = lut[res[j]];
            } else {
                for (uint32_t j = 0; j < outPixels; ++j, p += step) *p = static_cast<uint8_t>(res[j] >> 8);
            }
        }
    }
}

}  // namespace xtr::sim
