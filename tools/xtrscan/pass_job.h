// A scan made of several passes over one window: --samples N (each line
// read N times, the passes registered and averaged), --exposures 2 (a
// second, longer film exposure merged into the shadows) and
// --auto-exposure (film gains from a quick preview). Every pass is read in
// 16-bit linear; the passes are averaged and merged in 16-bit linear, and
// the result is encoded for the file in one place (EncodeLine). The lamp
// stays lit and the calibration made or restored for the first pass serves
// every later one.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "args.h"
#include "exposure.h"
#include "multi_pass.h"
#include "output_encoding.h"
#include "scan_job.h"

namespace xtrscan {

// --samples, --exposures and --auto-exposure into `r` (after its source,
// mode and --clean). Throws UsageError.
void ParsePassOptions(const Args& a, ScanRequest& r);

// Whether the request takes more than one pass of this job.
bool IsPassJob(const ScanRequest& r);

// The level the longer exposure of --exposures 2 gives, against the
// calibrated exposure and AFE gain (it takes the AFE's lowest gain and the
// exposure this level allows).
constexpr double kLongLevelFactor = 1.75;

// One 16-bit linear image of the request's window, `samples` passes at
// `gains` registered and averaged. Throws DeviceError.
Image16 ScanAveraged(const ScanRequest& r, Source source, const FilmGains& gains, uint32_t samples,
                     Progress& progress, Session& session);

// Automatic exposure: a quick preview of the window (at most 150 dpi) at
// the mode's exposure, gains chosen from it, and each choice checked with a
// preview of its own: the highlights must grow with the gain and no more
// samples fall to 0 (a long exposure's black under the converter's floor);
// a failed choice is drawn back towards the last good gains. What the
// gains leave short of the target is a scale of the 16-bit result (at most
// kMaxLevelScale), from the result's own highlights.
// Throws DeviceError.
constexpr double kMaxLevelScale = 256.0;
// The largest level factor automatic exposure asks of the scanner.
constexpr double kMaxExposureFactor = 2.0;
struct AutoExposureResult {
    FilmGains gains;
    double scale[3] = {1.0, 1.0, 1.0};
};
AutoExposureResult AutoExposure(const ScanRequest& r, Progress& progress, Session& session);

// The file's samples of a 16-bit linear line in the file's encoding.
void EncodeLine(const OutputEncoder& encoder, const uint16_t* linear, uint32_t samples, uint8_t* out);

// The whole job: passes, averaging, merging, then each line encoded and
// handed to `write` (after `open` learned the image's size, channels and
// sample bits). Throws DeviceError.
void ScanPassesToFile(const ScanRequest& r, Progress& progress, Session& session, uint32_t& width,
                      uint32_t& lines,
                      const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& open,
                      const std::function<void(const uint8_t*)>& write);

}  // namespace xtrscan
