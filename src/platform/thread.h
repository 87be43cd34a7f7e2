// The worker-thread primitive used by the image reader.
#pragma once
#include <cstdint>
#include <memory>

namespace xtr::platform {

// Exit code reported while the thread is still running.
constexpr uint32_t kThreadStillActive = 259;

class WorkerThread {
public:
    using Entry = uint32_t (*)(void* argument);

    WorkerThread();
    ~WorkerThread();  // waits for a started thread
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `entry(argument)` on a new thread. False when it cannot start
    // or a thread is already attached.
    [[nodiscard]] bool Start(Entry entry, void* argument);

    // The entry's return value once it has ended, kThreadStillActive while
    // it runs, 0 when nothing was started.
    uint32_t ExitCode() const;

    // Waits for the thread to end and detaches from it. True when a thread
    // was joined.
    bool Wait();

    bool Started() const;

    // For the library's unload, where a join may never complete: waits at
    // most `realMs` of real time for the entry function to have returned,
    // without joining the thread. True when it has (or nothing runs).
    bool AwaitReturn(uint32_t realMs);
    // Lets go of the thread without waiting for it: the thread runs on (or
    // was already ended by the system) and is never joined.
    void Release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Calls `fn(argument)` on the calling thread when it ends, whoever started
// it. False when the call cannot be registered (it then never runs).
//
// Thread-end work goes through here instead of a thread_local object with a
// destructor: in the MinGW build thread_local storage is emulated, and such
// a destructor runs after the thread's storage has been freed, on whatever
// has been written there since.
bool AtThreadExit(void (*fn)(void* argument), void* argument);

// The calling thread's own T, made on first use and destroyed when the
// thread ends (a per-thread scratch buffer, a thread's membership in a
// schedule). `Tag` tells apart uses of the same T. Without thread-end
// registration the object is kept for the process.
template <typename T, typename Tag>
T& PerThread() {
    thread_local T* object = nullptr;  // trivially destructible
    if (object == nullptr) {
        object = new T();
        (void)AtThreadExit([](void* p) { delete static_cast<T*>(p); }, object);
    }
    return *object;
}

}  // namespace xtr::platform
