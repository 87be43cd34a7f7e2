// The virtual scanner's truth: what a perfect scanner would deliver for the
// same window, written beside a scan for comparison.
#pragma once
#include <string>

namespace xtrscan {

struct TruthWindow {
    std::string source;  // reflective, film, infrared
    unsigned dpi = 0;
    unsigned bits = 0;
    unsigned left = 0, top = 0, width = 0, length = 0;
    // The film as it lies under its dust (`dust=` of the device path): the
    // truth a dust removal is measured against.
    bool underDust = false;
};

// Renders the truth for `window` from the scene that the "sim:OPTIONS"
// device path describes and writes it to `path`. False with `error` set
// when the device is not a virtual scanner or rendering or writing fails.
bool WriteTruth(const std::string& device, const TruthWindow& window, const std::string& path,
                std::string& error);

}  // namespace xtrscan
