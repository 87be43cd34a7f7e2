// xtrscan calibrate: a reflective calibration at one resolution or at all
// three, or the film or infrared calibration.
#include <algorithm>
#include <cstdio>
#include <string>

#include "areas.h"
#include "commands.h"
#include "device.h"
#include "interrupt.h"
#include "library_files.h"
#include "progress.h"
#include "session.h"
#include "xtrb5152_status.h"

namespace xtrscan {

// Checks the options against the capability list before opening the session, so a wrong resolution
// is refused before a lamp is warmed. Then it lights the lamp, chooses the calibration's type and
// kind, and runs it.
int RunCalibrate(const Args& a) {
    const Source source = LampSource(ParseSource(a.Value("--source", "reflective"), false));
    Capabilities caps;
    if (!ReadCapabilities(caps)) throw DeviceError{"the capability list is unreadable"};
    // 0 stands for no --resolution, which for the reflective source means all three sets.
    uint32_t dpi = 0;
    if (a.Has("--resolution")) {
        if (source != Source::Reflective)
            throw UsageError{"--resolution applies to reflective calibration only"};
        // The upper limit keeps the later cast to uint16_t from losing bits.
        dpi = static_cast<uint32_t>(ParseInt("--resolution", a.Value("--resolution"), 1, 65535));
        if (std::find(caps.resolutions.begin(), caps.resolutions.end(), dpi) == caps.resolutions.end())
            throw UsageError{"--resolution " + a.Value("--resolution") +
                             " is not one of the scanner's resolutions"};
    }
    Progress progress(a.Flag("--quiet", "-q"), Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, a.Value("--device", "sim"), progress);
    if (!WarmLamp(source, progress, nullptr, FrontEndPace()))
        ThrowDevice(std::string("the ") + SourceName(source) + " lamp did not light");
    // Type is 0 for reflective, 1 for film and 2 for infrared; kind stays 3 except for the full
    // reflective run.
    uint8_t type = 0, kind = 3;
    std::string what;
    if (source == Source::Reflective && dpi == 0) {
        kind = 2;  // all three reflective sets
        what = "reflective at 1200, 2400 and 4800 dpi";
    } else if (source == Source::Reflective) {
        // Kind 3 calibrates at the parameter's resolution rounded up to 600.
        ScanParameter p{};
        p.xResolution = p.yResolution = static_cast<uint16_t>(dpi);
        p.width = p.length = 4800;
        p.bitsPerPixel = 24;
        if (!SetScanParameter(0, &p)) ThrowDevice("setting the resolution failed");
        // Integer division rounds up for the message: 300 gives 899 / 600 = 1, so 600 dpi, while
        // 1200 stays 1200.
        what = "reflective at " + std::to_string((dpi + 599) / 600 * 600) + " dpi";
    } else {
        type = source == Source::Film ? 1 : 2;
        what = source == Source::Film ? "film" : "infrared";
    }
    CheckInterrupted();
    progress.Stage("calibrating " + what);
    if (!DoCalibration(0, type, kind, 0)) {
        // A calibration that could not be stored gets its own message, with CacheTrouble() adding
        // detail to the status words.
        if (LastStatus() == XTR_STATUS_CALIBRATION_NOT_STORED)
            throw DeviceError{"calibration failed: " + StatusWords(LastStatus()) + "; " + CacheTrouble()};
        ThrowDevice("calibration failed");
    }
    progress.End();
    std::printf("calibrated %s\n", what.c_str());
    return 0;
}

}  // namespace xtrscan
