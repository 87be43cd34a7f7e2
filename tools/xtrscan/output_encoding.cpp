/*
 * Turns linear light into the sample values of an output file and describes that encoding in a
 * colour tag. ChooseEncoding settles the transfer curve, and EncodeLevel and DecodeLevel are its
 * two directions. The encoding direction is tabulated for all 65536 inputs, for the scanner's
 * curve and for OutputEncoder, while the decoding direction goes into the ICC profile. TagFor
 * builds each profile on first use and keeps it in a cache shared between threads.
 */
#include "output_encoding.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace xtrscan {

// linear wins over gamma, and a gamma of 0 or less counts as not given. A sampleBits other than 8
// is taken as 16.
OutputEncoding ChooseEncoding(uint32_t sampleBits, bool linear, double gamma) {
    OutputEncoding e;
    e.sampleBits = sampleBits == 8 ? 8 : 16;
    if (linear || gamma == 1.0) {
        e.transfer = Transfer::Linear;
    } else if (gamma > 0) {
        e.transfer = Transfer::Gamma;
        e.gamma = gamma;
    } else {
        e.transfer = e.sampleBits == 8 ? Transfer::Srgb : Transfer::Linear;
    }
    return e;
}

double EncodeLevel(const OutputEncoding& e, double l) {
    l = std::clamp(l, 0.0, 1.0);
    switch (e.transfer) {
    // The two pieces meet at light 0.0031308, encoded about 0.04045, which is where DecodeLevel
    // switches. Light 0.18 takes the power branch and gives about 0.461, level 118 of 255.
    case Transfer::Srgb: return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    case Transfer::Gamma: return std::pow(l, 1 / e.gamma);
    default: return l;
    }
}

double DecodeLevel(const OutputEncoding& e, double v) {
    v = std::clamp(v, 0.0, 1.0);
    switch (e.transfer) {
    case Transfer::Srgb: return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    case Transfer::Gamma: return std::pow(v, e.gamma);
    default: return v;
    }
}

std::string EncodingName(const OutputEncoding& e) {
    switch (e.transfer) {
    case Transfer::Srgb: return "sRGB";
    case Transfer::Gamma: {
        char text[32];
        std::snprintf(text, sizeof text, "gamma %g", e.gamma);
        return text;
    }
    default: return "linear";
    }
}

namespace {

// 65536 entries: a 16-bit linear sample to the nearest level of `bits`.
std::vector<uint16_t> LevelTable(const OutputEncoding& e, uint32_t bits) {
    // The table has an entry for every uint16_t, so lookups need no range check. For a linear
    // 16-bit encoding it is the identity.
    std::vector<uint16_t> table(65536);
    const double top = bits == 8 ? 255.0 : 65535.0;
    for (uint32_t i = 0; i < 65536; ++i)
        table[i] = static_cast<uint16_t>(std::lround(EncodeLevel(e, i / 65535.0) * top));
    return table;
}

}  // namespace

std::vector<uint16_t> ScannerCurve(const OutputEncoding& e) {
    std::vector<uint16_t> curve(65536);
    if (e.transfer == Transfer::Linear) {
        for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i);
        return curve;
    }
    curve = LevelTable(e, 8);
    // Times 257 puts the level in both bytes, so the high byte the scanner keeps is the level
    // itself: 118 (0x76) becomes 30326 (0x7676), and 255 becomes 65535, which still fits.
    for (auto& v : curve) v = static_cast<uint16_t>(v * 257u);
    return curve;
}

// Building the table evaluates the curve 65536 times, so make one encoder for an image rather than
// one for each line.
OutputEncoder::OutputEncoder(const OutputEncoding& e)
    : encoding_(e), table_(LevelTable(e, e.sampleBits)) {}

// count is in samples, not pixels; out needs count bytes for an 8-bit encoding and twice that for
// a 16-bit one.
void OutputEncoder::Encode(const uint16_t* linear, size_t count, uint8_t* out) const {
    if (encoding_.sampleBits == 8) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(table_[linear[i]]);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = table_[linear[i]];
        // Written byte by byte, so the file's order does not depend on the host's.
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

void OutputEncoder::EncodeInPlace16(uint8_t* samples, size_t count) const {
    for (size_t i = 0; i < count; ++i) {
        // Each sample is read whole before its own two bytes are overwritten, which is what makes
        // working in place possible. An 8-bit encoding's table stops at 255 and would give nearly
        // black 16-bit samples.
        const uint16_t v = table_[static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8)];
        samples[2 * i] = static_cast<uint8_t>(v);
        samples[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

namespace {

// cmsHPROFILE is a plain void pointer, so the owning pointer is a unique_ptr<void> and needs this
// deleter.
struct ProfileCloser {
    void operator()(void* h) const { cmsCloseProfile(h); }
};
struct CurveFreer {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};

bool WriteText(cmsHPROFILE h, cmsTagSignature tag, const std::string& text) {
    // The text object stays ours: cmsWriteTag stores its own copy, so it is freed whether or not
    // the write succeeded.
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return false;
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text.c_str()) && cmsWriteTag(h, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

// The profile of the encoding: sRGB's primaries (or grey) and D65 white,
// the encoding's curve on every channel. Version 2 (a single exponent or a
// table per curve), which every colour-managed viewer reads.
std::vector<uint8_t> BuildProfile(const OutputEncoding& e, bool grey, const std::string& name) {
    std::unique_ptr<cmsToneCurve, CurveFreer> curve;
    if (e.transfer == Transfer::Srgb) {
        // A version 2 curve is a single exponent or a table: 1024 entries
        // of the sRGB decoding (interpolated, within 1e-4 of the formula;
        // Little CMS would store 4096).
        std::vector<cmsUInt16Number> table(1024);
        // ICC curves lead from the encoded value to light, hence DecodeLevel. Dividing by 1023
        // makes the last entry exactly full scale; entry 512 holds about 0.214 of it.
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = static_cast<cmsUInt16Number>(std::lround(DecodeLevel(e, i / 1023.0) * 65535));
        curve.reset(cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data()));
    } else {
        curve.reset(cmsBuildGamma(nullptr, e.transfer == Transfer::Gamma ? e.gamma : 1.0));
    }
    if (!curve) return {};
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    std::unique_ptr<void, ProfileCloser> h;
    if (grey) {
        h.reset(cmsCreateGrayProfile(&d65, curve.get()));
    } else {
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        // All three channels may share one curve, since Little CMS copies it into the profile; the
        // unique_ptr still frees it once.
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        h.reset(cmsCreateRGBProfile(&d65, &primaries, curves));
    }
    if (!h) return {};
    // Set before the texts are written, because Little CMS chooses a text tag's type by the
    // profile's version at that moment.
    cmsSetProfileVersion(h.get(), 2.1);
    if (!WriteText(h.get(), cmsSigProfileDescriptionTag, name) ||
        !WriteText(h.get(), cmsSigCopyrightTag, "No copyright, use freely"))
        return {};
    // The first call, without a buffer, only reports the size needed; the second fills the buffer.
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(h.get(), nullptr, &size) || size == 0) return {};
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(h.get(), bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

ColourTag BuildTag(const OutputEncoding& e, bool grey) {
    ColourTag tag;
    std::string name;
    switch (e.transfer) {
    case Transfer::Srgb: name = grey ? "sRGB grey (D65, sRGB curve)" : "sRGB"; break;
    case Transfer::Gamma: {
        char text[96];
        std::snprintf(text, sizeof text, grey ? "Grey, gamma %g (D65)" : "RGB, gamma %g (sRGB primaries, D65)",
                      e.gamma);
        name = text;
        break;
    }
    default: name = grey ? "Linear grey (D65)" : "Linear RGB (sRGB primaries, D65)"; break;
    }
    tag.icc = BuildProfile(e, grey, name);
    // Without a profile the whole tag is left at its defaults, so no name or gamma goes out alone.
    if (tag.icc.empty()) return ColourTag{};
    tag.name = name;
    tag.kind = e.transfer == Transfer::Srgb ? ColourTag::Kind::Srgb : ColourTag::Kind::Profile;
    // gAMA for the readers without colour management: sRGB's is 1/2.2.
    tag.fileGamma = e.transfer == Transfer::Srgb    ? 1 / 2.2
                    : e.transfer == Transfer::Gamma ? 1 / e.gamma
                                                    : 1.0;
    // Grey has no primaries to state.
    tag.chromaticities = !grey;
    return tag;
}

}  // namespace

const ColourTag& TagFor(const OutputEncoding& e, uint32_t channels) {
    static std::mutex mutex;
    static std::map<std::tuple<int, double, bool>, ColourTag> tags;
    const bool grey = channels == 1;
    // Gamma enters the key only where it shapes the curve, so a stray value cannot split the
    // entries. The sample size is left out because the profile does not depend on it: 8-bit and
    // 16-bit files share a tag.
    const auto key = std::make_tuple(static_cast<int>(e.transfer),
                                     e.transfer == Transfer::Gamma ? e.gamma : 0.0, grey);
    // Held through the build as well, so two threads asking for the same new tag build it once. A
    // failed build is cached like any other and not tried again.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tags.find(key);
    if (it == tags.end()) it = tags.emplace(key, BuildTag(e, grey)).first;
    // The reference stays valid after the lock is released: map entries do not move when others
    // are added, and none is removed or changed here.
    return it->second;
}

}  // namespace xtrscan
