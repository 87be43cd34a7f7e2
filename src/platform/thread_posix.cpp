// WorkerThread on std::thread. The exit code is published through an atomic
// word that holds kThreadStillActive until the entry function has returned,
// which gives the same polling interface as a Windows thread handle.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"

namespace xtr::platform {

struct WorkerThread::State {
    std::thread thread;
    // Written by the worker once, when its entry returns; read by the owner.
    std::atomic<uint32_t> exitCode{0};
    // Set by the worker once it runs (after its first clock read).
    std::atomic<bool> running{false};
    bool attached = false;
};

WorkerThread::WorkerThread() : state_(std::make_unique<State>()) {}

WorkerThread::~WorkerThread() {
    Wait();
}

bool WorkerThread::Start(Entry entry, void* argument) {
    if (entry == nullptr || state_->attached) {
        return false;
    }
    state_->exitCode.store(kThreadStillActive, std::memory_order_release);
    std::atomic<uint32_t>* exitCode = &state_->exitCode;
    std::atomic<bool>* running = &state_->running;
    running->store(false, std::memory_order_relaxed);
    try {
        state_->thread = std::thread([entry, argument, exitCode, running] {
            // One read of the library's clock before the creator goes on: a
            // device clock that schedules the threads using it (the virtual
            // scanner's) counts this thread from its first moment, so the
            // creator's polling sleeps cannot run ahead in time before the
            // new thread has even started.
            (void)TickCount();
            running->store(true, std::memory_order_release);
            running->notify_one();
            const uint32_t result = entry(argument);
            exitCode->store(result, std::memory_order_release);
        });
    } catch (...) {
        // Thread creation failed (resources): report it as a value.
        state_->exitCode.store(0, std::memory_order_release);
        return false;
    }
    state_->attached = true;
    // Blocks (a futex wait, not a spin) until the worker has run its first
    // clock read: on a busy machine a yielding spin burns its core while the
    // new thread waits to be scheduled.
    while (!running->load(std::memory_order_acquire)) running->wait(false, std::memory_order_acquire);
    return true;
}

uint32_t WorkerThread::ExitCode() const {
    return state_->exitCode.load(std::memory_order_acquire);
}

bool WorkerThread::Wait() {
    if (!state_->attached) {
        return false;
    }
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    state_->attached = false;
    return true;
}

bool WorkerThread::Started() const {
    return state_->attached;
}

bool WorkerThread::AwaitReturn(uint32_t realMs) {
    if (!state_->attached) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (ExitCode() == kThreadStillActive) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void WorkerThread::Release() {
    if (!state_->attached) return;
    if (state_->thread.joinable()) state_->thread.detach();
    state_->attached = false;
}

}  // namespace xtr::platform
