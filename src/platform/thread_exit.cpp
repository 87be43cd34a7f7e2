// AtThreadExit on a thread-specific key: the system hands the key's value to
// the key's destructor when a thread ends, so the calls reach it as an
// argument and nothing is read from the thread's own (possibly freed)
// thread-local storage. POSIX threads on Linux, the MinGW build's POSIX
// thread layer on Windows, which also runs the destructors of threads that
// CreateThread started.
#include <pthread.h>

#include <atomic>
#include <new>
#include <vector>

#include "platform/thread.h"

namespace xtr::platform {
namespace {

struct ExitCall {
    void (*fn)(void*);
    void* argument;
};
using ExitCalls = std::vector<ExitCall>;

void RunExitCalls(void* value) {
    auto* calls = static_cast<ExitCalls*>(value);
    // Latest first, like destructors.
    for (auto it = calls->rbegin(); it != calls->rend(); ++it) it->fn(it->argument);
    delete calls;
}

// The key lives while this library is loaded: deleted at unload, so that a
// thread ending after that does not call into unloaded code (its calls are
// then dropped).
struct ExitKey {
    pthread_key_t key{};
    std::atomic<bool> valid{false};
    ExitKey() { valid.store(pthread_key_create(&key, &RunExitCalls) == 0); }
    ~ExitKey() {
        if (valid.exchange(false)) pthread_key_delete(key);
    }
};
ExitKey exitKey;

}  // namespace

bool AtThreadExit(void (*fn)(void* argument), void* argument) {
    if (fn == nullptr || !exitKey.valid.load()) return false;
    auto* calls = static_cast<ExitCalls*>(pthread_getspecific(exitKey.key));
    if (calls == nullptr) {
        calls = new (std::nothrow) ExitCalls();
        if (calls == nullptr) return false;
        if (pthread_setspecific(exitKey.key, calls) != 0) {
            delete calls;
            return false;
        }
    }
    try {
        calls->push_back({fn, argument});
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace xtr::platform
