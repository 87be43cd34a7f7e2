// xtrscan info: identity, link, transparency unit, resolutions, areas,
// film holders, the calibration state of each source and the defective
// sensor pixels each stored calibration found.
#include <cstdio>
#include <string>

#include "areas.h"
#include "calibration_files.h"
#include "commands.h"
#include "device.h"
#include "progress.h"
#include "resolution_option.h"
#include "session.h"
#include "xtrb5152_status.h"

namespace xtrscan {

int RunInfo(const Args& a) {
    const std::string device = a.Value("--device", "sim");
    Progress progress(true, false);
    Session session(progress);
    if (!session.Open(device)) ThrowDevice("cannot open the scanner '" + device + "'");
    Capabilities caps;
    if (!ReadCapabilities(caps)) throw DeviceError{"the capability list is unreadable"};
    std::printf("device          %s\n", device.c_str());
    std::printf("scanner         %s %s, version %s, sensor %s\n", caps.vendor.c_str(),
                caps.product.c_str(), caps.version.c_str(), caps.sensor.c_str());
    std::printf("link            %s\n", caps.link.c_str());
    uint8_t tpu = 0;
    const bool tpuKnown = GetTPUMode(0, &tpu) != 0;
    std::printf("film unit       %s\n",
                !tpuKnown ? ("unknown: " + StatusWords(LastStatus())).c_str()
                          : (tpu ? "attached" : "not attached"));
    std::printf("sources         reflective%s\n", tpu ? ", film, infrared, rgbi" : "");
    std::printf("resolutions     %s dpi\n", ResolutionList(caps).c_str());
    std::printf("bit depths      colour 24/48, grey 8/16, line art 1\n");
    std::printf("reflective area %s\n", Mm(caps.reflective).c_str());
    for (size_t i = 0; i < caps.filmAreas.size(); ++i)
        std::printf("film area %zu     %s\n", i + 1, Mm(caps.filmAreas[i]).c_str());
    for (size_t l = 0; l < caps.frameLists.size(); ++l) {
        if (caps.frameLists[l].empty()) continue;
        const Area& f = caps.frameLists[l].front();
        std::printf("holder %-8s %zu frames of %.1f x %.1f mm\n", HolderName(l),
                    caps.frameLists[l].size(), ToMm(f.width), ToMm(f.length));
    }
    // The calibration state answers for the lamp last named to SetLamp and
    // the resolution of the last scan parameter: name each in turn.
    if (!InitializeScanner(0) && LastStatus() != XTR_STATUS_NOT_AVAILABLE) {
        std::printf("calibration     unknown: %s\n", StatusWords(LastStatus()).c_str());
        return 0;
    }
    struct Probe {
        Source source;
        uint16_t dpi;
        const char* name;
    };
    const Probe probes[] = {{Source::Reflective, 1200, "reflective up to 1200 dpi"},
                            {Source::Reflective, 2400, "reflective 2400 dpi"},
                            {Source::Reflective, 4800, "reflective 4800 dpi"},
                            {Source::Film, 4800, "film"},
                            {Source::Infrared, 2400, "infrared"}};
    for (const Probe& probe : probes) {
        if (probe.source != Source::Reflective && !tpu) continue;
        SetLamp(0, LampOf(probe.source));  // names the lamp; its answer is the warm-up's
        ScanParameter p{};
        p.xResolution = p.yResolution = probe.dpi;
        const Area& area = probe.source == Source::Reflective ? caps.reflective : caps.filmAreas[0];
        p.left = static_cast<uint16_t>(area.left);
        p.top = static_cast<uint16_t>(area.top);
        p.width = p.length = 4800;
        p.sourceKind = probe.source == Source::Reflective ? 0 : 1;
        p.bitsPerPixel = probe.source == Source::Infrared ? 8 : 24;
        uint8_t state = 2;
        const char* text = "unknown";
        if (SetScanParameter(0, &p)) {
            if (GetCalibrationStatus(0, &state)) {
                text = state == 0 ? "calibrated" : "not calibrated";
            } else if (LastStatus() == XTR_STATUS_NOT_AVAILABLE) {
                text = "not offered by this library";
            }
        }
        std::printf("calibration     %-26s %s\n", probe.name, text);
    }
    // What the calibration of each stored set found wrong with the sensor:
    // its defective pixels, which every scan replaces from their neighbours.
    for (const StoredCalibration& c : StoredCalibrations()) {
        if (c.state == StoredCalibration::State::Missing) continue;
        if (c.state == StoredCalibration::State::Unusable) {
            std::printf("sensor defects  %-26s unknown: the calibration file is unusable\n", c.name);
            continue;
        }
        std::printf("sensor defects  %-26s red %zu, green %zu, blue %zu\n", c.name, c.defects[0],
                    c.defects[1], c.defects[2]);
    }
    SetLamp(0, 0);
    StopScanEx(0, 0);  // returns the carriage if a warm-up moved it
    return 0;
}

}  // namespace xtrscan
