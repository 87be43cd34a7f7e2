// SIGINT and SIGTERM for xtrscan: the temporary output files in the making
// are removed at once (in the handler, so that a second signal or a kill
// that follows leaves nothing behind), and the run ends at its next check
// through its normal clean-up (scan stopped, lamp and carriage at rest,
// scanner closed) before the signal ends the process.
#pragma once

namespace xtrscan {

// Installs the handlers (once; the second signal of a kind kills at once).
void InstallInterruptHandlers();

// The temporary file at `path` is removed when a signal arrives, until it
// is forgotten (renamed into place or removed). At most a few at a time;
// false when there is no room (the file is then not removed by a signal).
bool RememberTemporary(const char* path);
void ForgetTemporary(const char* path);

// The signal that arrived, or 0.
int InterruptSignal();

// Thrown by CheckInterrupted.
struct Interrupted {
    int signal;
};

// Throws Interrupted when a signal has arrived.
void CheckInterrupted();

// Ends the process by the signal that arrived, with its default action
// (after the clean-up has run); returns when none arrived.
void EndByInterruptSignal();

}  // namespace xtrscan
