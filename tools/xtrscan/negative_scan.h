// A colour negative scanned to a positive (--film negative): the film's
// base measured in its own pass, the frame scanned at 48 bits through an
// identity tone curve, converted (negative.h) and encoded for the file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan_job.h"

namespace xtrscan {

// --film positive|negative and --base into the request (after its source,
// mode and --clean). Throws UsageError.
void ParseFilmKind(const Args& a, ScanRequest& r);

// Where a negative's base is measured: --base (relative to `whole`, into
// r.base and for every frame), else the rebate beside each of `frames` in
// the holder's list. Empty for positive film. Throws UsageError when there
// is no base to measure.
std::vector<Area> NegativeBases(const Args& a, const Capabilities& caps, const Area& whole,
                                const std::vector<Area>& frames, ScanRequest& r);

// The base pass, the frame pass, the conversion, the output encoding.
// `open` learns the file's width, lines, channels and bits a sample; every
// line goes to `write`. Throws DeviceError.
void ScanNegative(const ScanRequest& r, Progress& progress, Session& session,
                  const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& open,
                  const std::function<void(const uint8_t*)>& write);

// The rebate beside `frame` in its holder's frame list: the middle of the
// gap to the next frame along the film (the gap before it for the last
// frame), three fifths of the frame's width across. False when the frame
// has no neighbour along the film, or one so far off (more than a quarter
// of its length) that they are not frames of one strip.
bool RebateBeside(const Area& frame, const std::vector<Area>& frames, Area& base);

}  // namespace xtrscan
