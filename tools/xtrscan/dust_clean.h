// Dust and scratch removal with the infrared channel.
//
// Film dyes pass infrared light; dust, hair and scratches block or scatter
// it. So a pixel whose infrared transmission falls well below that of its
// neighbourhood lies under a defect, whatever its colour. The cleaner marks
// such pixels (and the partly covered pixels at their rims) and fills each
// from the nearest undamaged colour pixels around it.
//
// Pure functions on images in memory: no I/O, no state between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtrscan {

struct DustCleanSettings {
    // Half the width, in pixels, of the widest defect that is removed: the
    // infrared reference is the local upper envelope over squares of
    // 2 * radius + 1 pixels, so darker areas wider than that (the film
    // holder, a frame's edge) are taken as they are.
    int radius = 4;
    // How far, in pixels, a fill looks for undamaged pixels in each of
    // eight directions.
    int fillReach = 10;
    // A pixel is a defect when its infrared is below `core` times the
    // reference; a pixel within `rimReach` pixels of one is part of it when
    // below `rim` times the reference.
    double core = 0.6;
    double rim = 0.94;
    int rimReach = 2;
    // Where the reference is below this (of 65535) there is no film to
    // judge: nothing is marked.
    uint16_t minReference = 6554;
};

// Settings for a scan at `dpi`: defects up to about 1 mm wide.
DustCleanSettings DustCleanSettingsFor(unsigned dpi);

// Rows of context a band needs above and below it so that cleaning it on its
// own gives the same pixels as cleaning the whole image.
int DustCleanMargin(const DustCleanSettings& settings);

// Cleans `rgb` (width * height pixels of three 16-bit samples, interleaved)
// using `ir` (width * height 16-bit infrared samples of the same pixels).
// `mask`, when not null, receives one byte a pixel: 1 where a defect was
// found. Returns the number of pixels found under defects (each is
// filled when an undamaged pixel lies within reach). Sizes of 0 clean
// nothing.
size_t CleanDust(uint32_t width, uint32_t height, uint16_t* rgb, const uint16_t* ir,
                 const DustCleanSettings& settings, std::vector<uint8_t>* mask = nullptr);

}  // namespace xtrscan
