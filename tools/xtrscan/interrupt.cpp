#include "interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace xtrscan {
namespace {

constexpr int kSlots = 4;

// A slot is written by the main thread while `used` is 0 and read by the
// handler only while it is 1.
struct Slot {
    std::atomic<int> used{0};
    char path[PATH_MAX];
};

Slot slots[kSlots];
volatile sig_atomic_t arrived = 0;

void OnSignal(int signal) {
    const int saved = errno;
    arrived = signal;
    for (Slot& s : slots) {
        if (s.used.load() == 1) unlink(s.path);  // async-signal-safe
    }
    errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the kind ends the process at once.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool RememberTemporary(const char* path) {
    if (path == nullptr || std::strlen(path) >= PATH_MAX) return false;
    for (Slot& s : slots) {
        if (s.used.load() != 0) continue;
        std::strcpy(s.path, path);
        s.used.store(1);
        return true;
    }
    return false;
}

void ForgetTemporary(const char* path) {
    if (path == nullptr) return;
    for (Slot& s : slots) {
        if (s.used.load() == 1 && std::strcmp(s.path, path) == 0) s.used.store(0);
    }
}

int InterruptSignal() { return arrived; }

void CheckInterrupted() {
    if (arrived != 0) throw Interrupted{arrived};
}

void EndByInterruptSignal() {
    const int signal = arrived;
    if (signal == 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

}  // namespace xtrscan
