// --resolution: one of the scanner's resolutions, the same both ways
// ("300") or a mode with more lines per inch than pixels ("4800x9600"), as
// the capability list offers them.
#pragma once
#include <cstdint>
#include <string>

#include "device.h"

namespace xtrscan {

// "75, 150, ..., 4800, 4800x9600": every resolution the list offers.
std::string ResolutionList(const Capabilities& caps);

// Reads `text` into the horizontal and vertical resolution (equal for a
// plain number). Throws UsageError naming the offered resolutions when the
// scanner does not offer it.
void ParseResolution(const std::string& text, const Capabilities& caps, uint32_t& x, uint32_t& y);

}  // namespace xtrscan
