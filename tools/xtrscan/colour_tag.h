// What an image file says about how its samples encode light: the tag the
// writers record (PNG sRGB, gAMA, cHRM and iCCP chunks, the TIFF ICC
// profile tag, a comment in a PNM header). Plain data: the profile is built
// elsewhere (output_encoding.*), the writers only store it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xtrscan {

struct ColourTag {
    // None: an untagged file (line art). Srgb: PNG writes its sRGB chunk,
    // TIFF the profile. Profile: PNG embeds the profile (iCCP), TIFF too.
    enum class Kind { None, Srgb, Profile };
    Kind kind = Kind::None;
    std::string name;           // the profile's description, also the iCCP name
    std::vector<uint8_t> icc;   // the ICC profile (for every kind but None)
    // PNG gAMA: the exponent from light to sample (1/2.2 for sRGB, 1 for
    // linear); 0 writes none.
    double fileGamma = 0;
    // PNG cHRM with sRGB's primaries and D65 white (colour images only).
    bool chromaticities = false;
};

}  // namespace xtrscan
