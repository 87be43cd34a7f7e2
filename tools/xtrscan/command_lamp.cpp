// xtrscan lamp on|off|status: lights and warms a lamp, switches the lamps
// off, or asks the lamp detection.
#include <cstdio>
#include <string>

#include "areas.h"
#include "commands.h"
#include "device.h"
#include "progress.h"
#include "session.h"
#include "xtrb5152_status.h"

namespace xtrscan {

// Checks the words and --source before the session opens, so a usage mistake never reaches the
// scanner.
int RunLamp(const Args& a) {
    if (a.positional.size() != 1 ||
        (a.positional[0] != "on" && a.positional[0] != "off" && a.positional[0] != "status"))
        throw UsageError{"lamp wants on, off or status"};
    const std::string what = a.positional[0];
    if (what != "on" && a.Has("--source")) throw UsageError{"--source goes with lamp on"};
    // For off and status this just yields the default, which those branches do not use.
    const Source source = LampSource(ParseSource(a.Value("--source", "reflective"), false));
    Progress progress(false, Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, a.Value("--device", "sim"), progress);
    if (what == "on") {
        if (!WarmLamp(source, progress, nullptr, FrontEndPace()))
            ThrowDevice(std::string("the ") + SourceName(source) + " lamp did not light");
        progress.End();
        std::printf("%s lamp on and warm\n", SourceName(source));
    } else if (what == "off") {
        // A zero return alone is not a failure: it is one only if XtrStatusCallSetLampAgain does
        // not accept the status either.
        if (!SetLamp(0, 0) && !XtrStatusCallSetLampAgain(LastStatus())) ThrowDevice("switching the lamps off failed");
        StopScanEx(0, 0);
        progress.End();
        std::printf("lamps off\n");
    } else {
        progress.Stage("detecting the lamp");
        // The detection answers through the status, not the return value, so the call's result is
        // ignored and the status is copied before anything else runs.
        SetLamp(0, 0xFF);
        const uint16_t s = LastStatus();
        progress.End();
        if (s == XtrStatus_DetectReflective) {
            std::printf("reflective lamp selected\n");
        } else if (s == XtrStatus_DetectFilm) {
            std::printf("film lamp selected\n");
        } else {
            // Any status other than the two detection answers counts as a failure, including one
            // that reports success.
            ThrowDevice("the lamp detection failed");
        }
    }
    return 0;
}

}  // namespace xtrscan
