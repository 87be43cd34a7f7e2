// How the samples of an output file encode the light the scanner measured,
// and the means to write them so: the choice from the command line (sRGB
// for 8-bit files, linear for 16-bit ones, or --linear / --gamma G), the
// scanner's tone curve for 8-bit scans (the scanner reduces 16 to 8 bits
// through it, which keeps the shadows), a software encoder for 16-bit linear
// samples computed in the front end (film conversion, merged passes, the
// truth), and the file's tag with an ICC profile built by Little CMS.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "colour_tag.h"

namespace xtrscan {

enum class Transfer {
    Linear,  // samples proportional to light
    Srgb,    // the sRGB curve (IEC 61966-2-1): a linear toe, then 1.055 l^(1/2.4) - 0.055
    Gamma,   // samples are light^(1/gamma)
};

struct OutputEncoding {
    Transfer transfer = Transfer::Linear;
    double gamma = 1.0;        // Transfer::Gamma only
    uint32_t sampleBits = 16;  // 8 or 16
};

// The encoding of a file of `sampleBits` (8 or 16) samples: `linear`
// (--linear) or `gamma` > 0 (--gamma G) as given, else sRGB for 8-bit
// samples and linear for 16-bit ones. --gamma 1 is linear.
OutputEncoding ChooseEncoding(uint32_t sampleBits, bool linear, double gamma);

// The encoded level in [0, 1] of light `linear` in [0, 1], and back.
double EncodeLevel(const OutputEncoding& e, double linear);
double DecodeLevel(const OutputEncoding& e, double encoded);

// "sRGB", "linear" or "gamma 2.2".
std::string EncodingName(const OutputEncoding& e);

// The scanner's tone curve for an 8-bit scan of this encoding (SetGamma's
// 65536 entries): the scanner keeps each sample's high byte, so every entry
// holds the encoded 8-bit level times 257. Linear: the identity, which the
// scanner has always applied. (For 16-bit scans the front end encodes in
// software: the library applies its 16-bit curves to 48-bit scans only.)
std::vector<uint16_t> ScannerCurve(const OutputEncoding& e);

// Encodes 16-bit linear samples (0..65535 for light 0..1) into the
// encoding's samples, rounded to the nearest level: an 8-bit sample equals
// what the scanner delivers through ScannerCurve for the same input.
class OutputEncoder {
public:
    explicit OutputEncoder(const OutputEncoding& e);
    const OutputEncoding& Encoding() const { return encoding_; }
    // One sample.
    uint16_t Encode(uint16_t linear) const { return table_[linear]; }
    // `count` samples into a file line: bytes (8-bit) or 16-bit
    // little-endian samples, the writers' layout.
    void Encode(const uint16_t* linear, size_t count, uint8_t* out) const;
    // 16-bit little-endian linear samples (a 48-bit scan's line) in place;
    // only for a 16-bit encoding.
    void EncodeInPlace16(uint8_t* samples, size_t count) const;

private:
    OutputEncoding encoding_;
    std::vector<uint16_t> table_;  // 65536 entries
};

// The tag of a file in this encoding with `channels` samples a pixel (1
// grey, 3 or 4 RGB): sRGB, or an ICC profile (sRGB primaries, D65 white,
// the encoding's curve; grey: D65 and the curve) with PNG's gAMA and cHRM.
// Built once per encoding and channel count. Kind::None when Little CMS
// cannot build the profile (never expected).
const ColourTag& TagFor(const OutputEncoding& e, uint32_t channels);

}  // namespace xtrscan
