// xtrscan buttons: prints each button press until enough came or the time
// is up.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "commands.h"
#include "device.h"
#include "progress.h"
#include "session.h"
#include "xtrb5152_status.h"

namespace xtrscan {

// A count of 0 means no limit on presses and a timeout of 0 no limit on time; without options it
// waits up to 60 seconds for one press.
int RunButtons(const Args& a) {
    const long count = a.Has("--count") ? ParseInt("--count", a.Value("--count"), 0, 1000000) : 1;
    const double timeout =
        a.Has("--timeout") ? ParseNumber("--timeout", a.Value("--timeout"), 0, 1e6) : 60.0;
    if (count == 0 && timeout == 0)
        throw UsageError{"--count 0 with --timeout 0 would wait forever"};
    Progress progress(true, false);
    Session session(progress);
    const std::string device = a.Value("--device", "sim");
    if (!session.Open(device)) ThrowDevice("cannot open the scanner '" + device + "'");
    XtrButtonCapability caps{};
    InitialButton(0, &caps);
    std::fprintf(stderr, "waiting for button presses (%u buttons)\n", caps.buttonCount);
    const auto start = std::chrono::steady_clock::now();
    long seen = 0;
    while (count == 0 || seen < count) {
        XtrButtonRecord record{};
        ReadPushButton(0, &record);
        if (LastStatus() == XtrStatus_ButtonRead) ThrowDevice("reading the buttons failed");
        if (record.event == 0x80 && record.mask != 0) {
            // The lowest set bit gives the number: mask 4 has two trailing zeros, so it is button
            // 3. The test for a nonzero mask must come first, since the builtin is undefined for
            // 0.
            const int button = __builtin_ctz(record.mask) + 1;
            std::printf("button %d\n", button);
            std::fflush(stdout);
            ++seen;
            // Polls again at once, without the pause or the time check.
            continue;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time runs from the start of waiting and is not renewed by a press.
        if (timeout > 0 && elapsed >= timeout) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // With no count to reach, running out of time is a normal end.
    if (count > 0 && seen < count) {
        std::fprintf(stderr, "xtrscan buttons: no button pressed within %g s\n", timeout);
        return 1;
    }
    return 0;
}

}  // namespace xtrscan
