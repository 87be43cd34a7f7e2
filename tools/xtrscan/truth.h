// The virtual scanner's truth: what a perfect scanner would deliver for the
// same window, written beside a scan for comparison.
#pragma once
#include <string>

#include "output_encoding.h"

namespace xtrscan {

struct TruthWindow {
    std::string source;  // reflective, film, infrared
    unsigned dpi = 0;
    unsigned yDpi = 0;  // lines per inch when they differ from dpi
    unsigned bits = 0;
    unsigned left = 0, top = 0, width = 0, length = 0;
    // The film as it lies under its dust (`dust=` of the device path): the
    // truth a dust removal is measured against.
    bool underDust = false;
    // The scan's encoding (its sample depth and curve): the truth is
    // rendered in 16-bit linear light and encoded the same way, tagged the
    // same (line art stays as it is).
    OutputEncoding encoding;
};

// Renders the truth for `window` from the scene that the "sim:OPTIONS"
// device path describes and writes it to `path`. False with `error` set
// when the device is not a virtual scanner or rendering or writing fails.
bool WriteTruth(const std::string& device, const TruthWindow& window, const std::string& path,
                std::string& error);

}  // namespace xtrscan
