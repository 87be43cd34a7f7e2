// Sources and areas as the user names them: the source words of --source,
// millimetres, and the area options (-l -t -x -y, --area) turned into the
// scanner's window in 1/4800 inch.
#pragma once
#include <cstdint>
#include <string>

#include "args.h"
#include "device.h"

namespace xtrscan {

// What a scan reads: a lamp's source, or film read twice (colour and
// infrared) into one RGB+infrared file.
enum class ScanSource { Reflective, Film, Infrared, Rgbi };

// "reflective", "film", "infrared" and, when allowed, "rgbi". Throws UsageError.
ScanSource ParseSource(const std::string& text, bool allowRgbi);

// The lamp a scan source lights (rgbi: the film lamp first).
Source LampSource(ScanSource s);

constexpr double kUnitsPerMm = 4800.0 / 25.4;

double ToMm(uint32_t units);

// "215.9 x 297.2 mm at (0.0, 0.0)".
std::string Mm(const Area& a);

// Parses the area options against the source's area `whole` (relative to
// it) and returns it in window coordinates; no option: the whole area.
// Throws UsageError for an area outside `whole` or under 64 units a side.
Area AreaFrom(const Args& a, const Area& whole);

// One area in the form of --area ("L,T,W,H" in mm, or with "mm" or "in"),
// relative to `whole`, for the option `option` (named in the errors).
// Throws UsageError.
Area AreaFromText(const std::string& option, const std::string& text, const Area& whole);

}  // namespace xtrscan
