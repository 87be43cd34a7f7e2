// The scan job: a request from the command line, the passes over the
// scanner it takes (one, or film in colour and in infrared), the packing of
// their lines into the file's pixels, the output written through a
// temporary file, and the virtual scanner's truth beside it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "areas.h"
#include "device.h"
#include "output_encoding.h"
#include "progress.h"
#include "session.h"
#include "xtrb5152.h"

namespace xtrscan {

struct ScanRequest {
    ScanSource source = ScanSource::Reflective;
    uint32_t dpi = 300;
    uint32_t yDpi = 0;  // lines per inch when they differ from dpi (4800 x 9600)
    std::string mode = "color";
    uint32_t depth = 8;
    uint32_t threshold = 128;
    double gamma = 0;     // --gamma G: samples are light^(1/G); 0: not given
    bool linear = false;  // --linear: samples proportional to light
    Area area;  // absolute, in the source's window coordinates
    std::string output;
    std::string truth;
    bool recalibrate = false;
    bool clean = false;  // film: remove dust and scratches with the infrared
    bool negative = false;  // colour negative film: converted to a positive
    Area base;              // negative: where the film's base is measured
    // Several passes (pass_job.*): each line read `samples` times, a second
    // longer film exposure, film gains from a preview.
    uint32_t samples = 1;
    uint32_t exposures = 1;
    bool autoExposure = false;
    double filmGains[3] = {1.0, 1.0, 1.0};  // film exposure per colour (AG data)
    double afeScale[3] = {1.0, 1.0, 1.0};   // with it, the AFE gain against the calibrated one
    uint16_t afeBase[3] = {0, 0, 0};        // the calibrated AFE gains' AG words (0: as reported)
};

// Bits per pixel of a pass of `source` for the request: 1 (line art), 8 or
// 16 (grey, infrared 8 always), 24 or 48 (colour).
uint32_t BitsOf(const ScanRequest& r, Source source);

// How the request's files of `sampleBits` samples encode light (8-bit sRGB,
// 16-bit linear, or --linear / --gamma as given).
OutputEncoding EncodingOf(const ScanRequest& r, uint32_t sampleBits);

// The tone curve the scanner applies (65536 entries): for 8-bit samples the
// encoding's (the scanner reduces 16 to 8 bits through it); for 16-bit
// samples the identity (the front end encodes them); for line art a step at
// the threshold after --gamma, which the scanner applies before it
// thresholds.
std::vector<uint16_t> ToneCurve(const ScanRequest& r, uint32_t bits);

// The scan parameters of the request's window for a pass of `source`.
ScanParameter ParameterFor(const ScanRequest& r, Source source, uint32_t bits);

// One pass of the scanner: lights and warms the lamp, sets the area,
// calibrates when needed (again after a lamp that had to warm up), sets the
// tone curve, and hands every line to `sink`; `ready` learns the width and
// line count first. Throws DeviceError.
void ScanPass(const ScanRequest& r, Source source, uint32_t bits, Progress& progress,
              Session& session, uint32_t& width, uint32_t& lines,
              const std::function<void(const uint8_t*)>& sink,
              const std::function<void(uint32_t, uint32_t)>& ready);

// Whether two names reach the same file: the same file when both exist,
// else the same name in the same directory.
bool SameFile(const std::string& a, const std::string& b);

// The output `path` can be written: its directory takes a new file, and a
// file already there is one the user may replace (a read-only file is
// kept, not replaced behind the user's back). Throws DeviceError.
void CheckWritable(const std::string& path);

// Scans one image to r.output (rgbi and --clean: two passes) and prints its
// summary line. Throws DeviceError or UsageError.
void ScanToFile(const ScanRequest& r, Progress& progress, Session& session);

// Writes the truth of the request's window to r.truth and says so.
void WriteTruthFor(const ScanRequest& r, const std::string& device);

// "strip-frame03.tif" for frame 3 of "strip.tif".
std::string FrameName(const std::string& output, size_t frame);

}  // namespace xtrscan
