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

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace xtr::platform
