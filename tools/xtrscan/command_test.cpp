// xtrscan test: the self-test (start position, carriage, transparency unit).
#include <cstdio>

#include "commands.h"
#include "device.h"
#include "progress.h"
#include "session.h"

namespace xtrscan {

// Each result is printed only after its step has succeeded, and the first failure throws, so the
// closing line means that every step passed.
int RunTest(const Args& a) {
    Progress progress(false, Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, a.Value("--device", "sim"), progress);
    progress.End();
    std::printf("start position   found\n");
    progress.Stage("testing the carriage");
    if (!TestScanner(0, 4, 0, 0, 0)) ThrowDevice("carriage test failed");
    progress.End();
    std::printf("carriage         moves and returns home\n");
    uint8_t tpu = 0;
    // Only a failed query ends the test; a scanner without a film unit still passes.
    if (!GetTPUMode(0, &tpu)) ThrowDevice("film unit sense failed");
    std::printf("film unit        %s\n", tpu ? "attached" : "not attached");
    std::printf("self-test passed\n");
    return 0;
}

}  // namespace xtrscan
