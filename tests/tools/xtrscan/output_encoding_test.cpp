// The output encoding: the choice from the options, the curves, the
// software encoder against the scanner's tone curve, and the ICC profiles
// read back with Little CMS (their curves, white, primaries, and a round
// trip of values from each profile to sRGB).
#include "output_encoding.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "tag_check.h"

namespace xtrscan {
namespace {

TEST(OutputEncoding, TheDefaultIsSrgbForEightBitsAndLinearForSixteen) {
    struct Case {
        uint32_t bits;
        bool linear;
        double gamma;
        Transfer transfer;
        const char* name;
    };
    const Case cases[] = {
        {8, false, 0, Transfer::Srgb, "sRGB"},
        {16, false, 0, Transfer::Linear, "linear"},
        {8, true, 0, Transfer::Linear, "linear"},
        {16, true, 0, Transfer::Linear, "linear"},
        {8, false, 1.8, Transfer::Gamma, "gamma 1.8"},
        {16, false, 2.2, Transfer::Gamma, "gamma 2.2"},
        {8, false, 1.0, Transfer::Linear, "linear"},
    };
    for (const Case& c : cases) {
        const OutputEncoding e = ChooseEncoding(c.bits, c.linear, c.gamma);
        EXPECT_EQ(e.transfer, c.transfer) << c.name;
        EXPECT_EQ(e.sampleBits, c.bits) << c.name;
        EXPECT_EQ(EncodingName(e), c.name);
    }
}

TEST(OutputEncoding, LevelsFollowTheCurvesAndComeBack) {
    const OutputEncoding srgb{Transfer::Srgb, 1.0, 8};
    // Known points of the sRGB curve: the toe's end, mid grey, white.
    EXPECT_NEAR(EncodeLevel(srgb, 0.0031308), 0.04045, 1e-5);
    EXPECT_NEAR(EncodeLevel(srgb, 0.18), 0.4613561, 1e-6);
    EXPECT_NEAR(EncodeLevel(srgb, 0.001), 0.01292, 1e-9);
    EXPECT_DOUBLE_EQ(EncodeLevel(srgb, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(EncodeLevel(srgb, 0.0), 0.0);
    const OutputEncoding g18{Transfer::Gamma, 1.8, 8};
    EXPECT_NEAR(EncodeLevel(g18, 0.25), std::pow(0.25, 1 / 1.8), 1e-12);
    for (const OutputEncoding& e : {srgb, g18, OutputEncoding{}}) {
        for (double l : {0.0, 0.0005, 0.003, 0.03, 0.06, 0.2, 0.5, 0.9, 1.0})
            EXPECT_NEAR(DecodeLevel(e, EncodeLevel(e, l)), l, 1e-12) << EncodingName(e) << " " << l;
    }
}

// The software encoder gives, for every 16-bit input, the level the scanner
// delivers through the tone curve (its high byte); the chart's 6 % and 3 %
// wedge steps land on 69 and 48, not the 15 and 8 of an 8-bit linear file.
TEST(OutputEncoding, TheEncoderMatchesTheScannersCurveAtEveryInput) {
    for (const OutputEncoding& e :
         {OutputEncoding{Transfer::Srgb, 1.0, 8}, OutputEncoding{Transfer::Gamma, 2.2, 8},
          OutputEncoding{Transfer::Linear, 1.0, 8}}) {
        const std::vector<uint16_t> curve = ScannerCurve(e);
        const OutputEncoder encoder(e);
        ASSERT_EQ(curve.size(), 65536u);
        size_t differ = 0;
        for (uint32_t i = 0; i < 65536; ++i) {
            const int scanner = curve[i] >> 8;
            const int software = encoder.Encode(static_cast<uint16_t>(i));
            // The linear curve is the identity the scanner always had: its
            // high byte (i / 256) and the encoder's nearest level
            // (i * 255 / 65535) are a level apart at most.
            if (e.transfer == Transfer::Linear) {
                EXPECT_LE(std::abs(software - scanner), 1) << i;
            } else {
                differ += scanner != software;
            }
            if (i > 0) {
                ASSERT_GE(curve[i], curve[i - 1]) << "the curve must rise";
            }
        }
        EXPECT_EQ(differ, 0u) << EncodingName(e);
    }
    const OutputEncoder srgb(OutputEncoding{Transfer::Srgb, 1.0, 8});
    EXPECT_EQ(srgb.Encode(static_cast<uint16_t>(std::lround(0.06 * 65535))), 69);
    EXPECT_EQ(srgb.Encode(static_cast<uint16_t>(std::lround(0.03 * 65535))), 48);
    EXPECT_EQ(srgb.Encode(65535), 255);
    EXPECT_EQ(srgb.Encode(0), 0);
}

TEST(OutputEncoding, SixteenBitSamplesAreWrittenLittleEndianAndInPlaceAlike) {
    const OutputEncoder encoder(OutputEncoding{Transfer::Srgb, 1.0, 16});
    const uint16_t in[4] = {0, 100, 0x8000, 65535};
    uint8_t out[8];
    encoder.Encode(in, 4, out);
    uint8_t inPlace[8];
    for (int i = 0; i < 4; ++i) {
        inPlace[2 * i] = static_cast<uint8_t>(in[i]);
        inPlace[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
    }
    encoder.EncodeInPlace16(inPlace, 4);
    for (int i = 0; i < 4; ++i) {
        const int v = out[2 * i] | out[2 * i + 1] << 8;
        EXPECT_EQ(v, std::lround(EncodeLevel(encoder.Encoding(), in[i] / 65535.0) * 65535)) << i;
        EXPECT_EQ(inPlace[2 * i], out[2 * i]);
        EXPECT_EQ(inPlace[2 * i + 1], out[2 * i + 1]);
    }
}

// Each profile read back: its colour space, curve, white and primaries, and
// values sent through Little CMS from it to sRGB land where the encoding
// says.
TEST(OutputEncoding, ProfilesCarryTheirCurveAndRoundTripToSrgb) {
    struct Case {
        OutputEncoding encoding;
        uint32_t channels;
        ColourTag::Kind kind;
        double fileGamma;
    };
    const Case cases[] = {
        {{Transfer::Srgb, 1.0, 8}, 3, ColourTag::Kind::Srgb, 1 / 2.2},
        {{Transfer::Srgb, 1.0, 8}, 1, ColourTag::Kind::Srgb, 1 / 2.2},
        {{Transfer::Linear, 1.0, 16}, 3, ColourTag::Kind::Profile, 1.0},
        {{Transfer::Linear, 1.0, 16}, 1, ColourTag::Kind::Profile, 1.0},
        {{Transfer::Linear, 1.0, 16}, 4, ColourTag::Kind::Profile, 1.0},
        {{Transfer::Gamma, 1.8, 8}, 3, ColourTag::Kind::Profile, 1 / 1.8},
        {{Transfer::Gamma, 2.2, 16}, 1, ColourTag::Kind::Profile, 1 / 2.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EncodingName(c.encoding) + " " + std::to_string(c.channels));
        const ColourTag& tag = TagFor(c.encoding, c.channels);
        EXPECT_EQ(tag.kind, c.kind);
        EXPECT_NEAR(tag.fileGamma, c.fileGamma, 1e-9);
        EXPECT_EQ(tag.chromaticities, c.channels != 1);
        const ProfileCheck check = CheckProfile(tag.icc, c.encoding, c.channels != 1);
        EXPECT_TRUE(check.ok) << check.problem;
        EXPECT_LT(check.curveError, 0.002) << "the profile's curve is not the encoding's";
        EXPECT_LT(check.roundTripError, 1.0) << "in 8-bit levels";
        // The same tag again: built once.
        EXPECT_EQ(&TagFor(c.encoding, c.channels), &tag);
    }
}

}  // namespace
}  // namespace xtrscan
