// xtrscan scan: the request from the options (source, resolution, mode,
// depth, area or film frames), every output checked before the scanner
// moves, then one scan job per image.
#include <algorithm>
#include <string>
#include <vector>

#include "areas.h"
#include "commands.h"
#include "device.h"
#include "image_writer.h"
#include "negative_scan.h"
#include "pass_job.h"
#include "progress.h"
#include "resolution_option.h"
#include "scan_job.h"
#include "session.h"

namespace xtrscan {

// Settles the whole request before it touches the scanner: options are parsed and checked against
// each other and the capability list, then the output paths, and only then is the session opened.
// Bad input leaves by exception, so a return always means 0. The preview flag changes the default
// resolution and output name and what ParseSource is told; the rest is shared with scan.
int ScanCommand(const Args& a, bool preview) {
    Capabilities caps;
    if (!ReadCapabilities(caps)) throw DeviceError{"the library's capability list is unreadable"};
    ScanRequest r;
    r.source = ParseSource(a.Value("--source", "reflective"), !preview);
    // The list is sorted ascending and ReadCapabilities fails when it is empty, so front() exists
    // and is the lowest resolution.
    r.dpi = preview ? caps.resolutions.front() : 300;
    if (a.Has("--resolution")) {
        uint32_t y = 0;
        ParseResolution(a.Value("--resolution"), caps, r.dpi, y);
        // yDpi is set only for unequal modes: 4800x9600 gives dpi 4800 and yDpi 9600, while a
        // plain 300 leaves yDpi untouched.
        if (y != r.dpi) r.yDpi = y;
    }
    // The default follows the source, so an infrared scan without --mode passes the grey check
    // below.
    r.mode = a.Value("--mode", r.source == ScanSource::Infrared ? "gray" : "color");
    if (r.mode != "color" && r.mode != "gray" && r.mode != "lineart")
        throw UsageError{"--mode wants color, gray or lineart, not '" + r.mode + "'"};
    if (r.source == ScanSource::Infrared && r.mode != "gray")
        throw UsageError{"infrared scans are grey: use --mode gray"};
    if (r.source == ScanSource::Infrared && a.Has("--depth") && a.Value("--depth") != "8")
        throw UsageError{"infrared scans are 8-bit (--depth 8)"};
    r.depth = a.Has("--depth") ? static_cast<uint32_t>(ParseInt("--depth", a.Value("--depth"), 8, 16))
                               : (r.source == ScanSource::Rgbi ? 16 : 8);
    // The range given to ParseInt still admits 9 to 15, so a depth of 12 is refused here.
    if (r.depth != 8 && r.depth != 16) throw UsageError{"--depth wants 8 or 16"};
    if (r.source == ScanSource::Rgbi && r.depth != 16)
        throw UsageError{"rgbi scans are 16 bits per channel"};
    if (a.Has("--threshold")) {
        if (r.mode != "lineart") throw UsageError{"--threshold belongs to --mode lineart"};
        r.threshold = static_cast<uint32_t>(ParseInt("--threshold", a.Value("--threshold"), 0, 255));
    }
    if (a.Has("--gamma")) r.gamma = ParseNumber("--gamma", a.Value("--gamma"), 0.1, 10.0);
    r.linear = a.Flag("--linear");
    if (r.linear && a.Has("--gamma")) throw UsageError{"give either --linear or --gamma"};
    r.recalibrate = a.Flag("--recalibrate");
    r.clean = a.Flag("--clean");
    if (r.clean && ((r.source != ScanSource::Film && r.source != ScanSource::Rgbi) || r.mode != "color"))
        throw UsageError{"--clean works on colour film: --source film or rgbi, --mode color"};
    ParseFilmKind(a, r);
    ParsePassOptions(a, r);
    r.truth = a.Value("--truth");
    // --output wins when both spellings are given, as -o is only its fallback.
    r.output = a.Value("--output", a.Value("-o", preview ? "preview.png" : ""));
    if (r.output.empty()) throw UsageError{"scan needs --output FILE"};
    ImageFormat format;
    if (!FormatForPath(r.output, format))
        throw UsageError{"--output wants a .png, .tif, .tiff or .pnm file, not '" + r.output + "'"};
    if (r.source == ScanSource::Rgbi && format != ImageFormat::Tiff)
        throw UsageError{"rgbi scans need a TIFF file (.tif)"};
    if (!r.truth.empty() && r.source == ScanSource::Rgbi)
        throw UsageError{"--truth is not offered for rgbi scans"};

    // Film, infrared and rgbi all scan through the film opening, so they share its area and frame
    // rules.
    const bool film = r.source != ScanSource::Reflective;
    if (film && caps.filmAreas.empty()) throw UsageError{"this scanner has no film area"};
    const Area whole = film ? caps.filmAreas.front() : caps.reflective;

    // Which frames: none (the area), one, or all of the holder's list.
    std::vector<Area> frames;
    const bool frameGiven = a.Has("--frame") || a.Flag("--batch");
    if (frameGiven) {
        if (!film) throw UsageError{"--frame and --batch are for film scans"};
        if (a.Has("--area") || a.Has("-l") || a.Has("-t") || a.Has("-x") || a.Has("-y"))
            throw UsageError{"give either an area or --frame/--batch, not both"};
        const std::string holder = a.Value("--holder", "35mm");
        // 3 means no match. HolderName and frameLists use the same index, so "slide" selects list
        // 1.
        size_t list = 3;
        for (size_t i = 0; i < 3; ++i)
            if (holder == HolderName(i)) list = i;
        if (list == 3 || caps.frameLists[list].empty())
            throw UsageError{"--holder wants 35mm, slide or 120, not '" + holder + "'"};
        const auto& all = caps.frameLists[list];
        if (a.Flag("--batch")) {
            if (a.Has("--frame")) throw UsageError{"give either --frame or --batch"};
            frames = all;
        } else {
            // Frames count from 1: --frame 3 takes all[2]. The check above refused an empty list,
            // so the range holds at least one frame.
            const long n = ParseInt("--frame", a.Value("--frame"), 1, static_cast<long>(all.size()));
            frames.push_back(all[static_cast<size_t>(n - 1)]);
        }
    } else if (a.Has("--holder")) {
        throw UsageError{"--holder goes with --frame or --batch"};
    }
    // From here on an empty frames list means a single area scan; otherwise each frame supplies
    // its own area in the loop below.
    if (frames.empty()) r.area = AreaFrom(a, whole);
    // The frame loop reads bases[i], so this needs an entry for every frame.
    const std::vector<Area> bases = NegativeBases(a, caps, whole, frames, r);

    // Every file the run will write is checked before the scanner moves: a
    // failure found after the warm-up, the calibration or the whole scan
    // would waste them.
    if (!r.truth.empty() && SameFile(r.truth, r.output))
        throw UsageError{"--truth names the output file '" + r.output + "'"};
    // An area scan has no frames but still writes one file, hence at least one pass. The names
    // must be formed as in the scan loop, or the wrong files would be checked.
    for (size_t i = 0; i < std::max<size_t>(frames.size(), 1); ++i) {
        const bool batch = a.Flag("--batch");
        CheckWritable(batch ? FrameName(r.output, i + 1) : r.output);
        if (!r.truth.empty()) CheckWritable(batch ? FrameName(r.truth, i + 1) : r.truth);
    }

    const std::string device = a.Value("--device", "sim");
    Progress progress(a.Flag("--quiet", "-q"), Progress::StderrIsTerminal());
    // Progress is declared first so that it outlives the session built on it.
    Session session(progress);
    OpenAndInitialize(session, device, progress);
    if (frames.empty()) {
        ScanToFile(r, progress, session);
        session.Close();
        if (!r.truth.empty()) WriteTruthFor(r, device);
        return 0;
    }
    // One session serves all frames, so the scanner is opened and initialised once for a batch.
    for (size_t i = 0; i < frames.size(); ++i) {
        // A fresh copy for each frame keeps the numbered names derived from the original paths,
        // not from the previous frame's.
        ScanRequest one = r;
        one.area = frames[i];
        one.base = bases[i];
        if (a.Flag("--batch")) {
            one.output = FrameName(r.output, i + 1);
            if (!r.truth.empty()) one.truth = FrameName(r.truth, i + 1);
        }
        ScanToFile(one, progress, session);
        if (!one.truth.empty()) WriteTruthFor(one, device);
    }
    return 0;
}

int RunScan(const Args& a) { return ScanCommand(a, false); }

}  // namespace xtrscan
