// The shared block on POSIX systems: a file mapping that every process of the
// user maps, with file locks that tell the first attaching process that it is
// alone, so that it can clear the block.
//
// Mechanism (all files in TempDirectory(), which is private to the user):
//   "SharedState.lock"  an attach mutex: flock(LOCK_EX) is held only while a
//                       process attaches, so two attaches never interleave.
//   "SharedState.bin"   the block itself, one page, mapped MAP_SHARED. Every
//                       attached process holds flock(LOCK_SH) on it for as
//                       long as it stays attached.
//   "SharedState.call"  the call lock: flock(LOCK_EX) held for the duration
//                       of a locked call. The kernel drops it when the
//                       holder dies, so a process killed inside a call
//                       cannot block the others.
// The attach mutex is waited for at most kAttachWaitMs (a holder stopped
// while attaching must not hang every other process that loads the library).
// Attaching takes the mutex, then tries flock(LOCK_EX | LOCK_NB) on the block
// file. It succeeds only when no other process holds the shared lock, that
// is, when this process is alone: it then truncates the file to 0 bytes and
// back to one page, which zero-fills it, and converts its lock to LOCK_SH.
// Otherwise it takes LOCK_SH and maps the block as the others left it.
// The kernel drops flock locks when a process exits in any way, crashes
// included, so a block left behind by dead processes is cleared by the next
// first attach. When any step fails the process gets a private zeroed block
// instead: the library still works, without sharing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "platform/private_directory.h"
#include "platform/shared_block.h"

namespace xtr::platform {
namespace {

constexpr size_t kBlockSize = 4096;  // one page; SharedState is its first 16 bytes
constexpr long kAttachWaitMs = 5000;
constexpr long kAttachPollMs = 10;

struct Attachment {
    std::mutex mutex;
    SharedState* block = nullptr;  // null until the first attach
    bool mapped = false;           // block is the file mapping (else privateBlock)
    int blockFd = -1;
    // The call lock's file, opened by this process (a forked child opens its
    // own: a descriptor inherited across fork shares the parent's lock).
    std::atomic<int> callFd{-1};
    pid_t callFdOwner = 0;
    std::atomic<bool> callHeld{false};  // between the threads of this process
    int heldFd = -1;                    // the descriptor whose lock is held
    alignas(64) SharedState privateBlock{};
};

// Never destroyed: the library's own static objects may detach while the
// process unloads, after function-local statics would have been destroyed.
Attachment& State() {
    static Attachment* attachment = new Attachment;
    return *attachment;
}

int RetryFlock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Opens (creating) a regular file of ours in the private directory.
int OpenOwnFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Real time, not the library clock: attaching may happen while a virtual
// clock is installed, and the holder it waits for lives in another process.
void NapMs(long ms) {
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// flock(LOCK_EX) waited for at most kAttachWaitMs.
bool LockBounded(int fd) {
    for (long waited = 0;; waited += kAttachPollMs) {
        if (RetryFlock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || waited >= kAttachWaitMs) return false;
        NapMs(kAttachPollMs);
    }
}

int OpenCallLockFile() {
    const std::string directory = TempDirectory();
    return directory.empty() ? -1 : OpenOwnFile(directory + "SharedState.call");
}

// Gives the block's page real storage before it is mapped. A page that
// exists only as a hole in a sparse file is allocated by the first store
// into the mapping; on a full file system that store kills the process with
// SIGBUS. Allocated here, the failure is an error code instead.
bool ReserveStorage(int fd) {
    int rc;
    do {
        rc = posix_fallocate(fd, 0, static_cast<off_t>(kBlockSize));
    } while (rc == EINTR);
    if (rc == 0) return true;
    LogLine(std::string("shared block: no storage for the block (") + std::strerror(rc) + ")");
    return false;
}

// Maps the block; returns the block file's descriptor (holding LOCK_SH) and
// the mapping, or -1.
int MapSharedBlock(void** mapping) {
    const std::string directory = TempDirectory();
    if (directory.empty()) {
        return -1;
    }
    const int lockFd = OpenOwnFile(directory + "SharedState.lock");
    if (lockFd < 0) {
        return -1;
    }
    if (!LockBounded(lockFd)) {
        close(lockFd);
        return -1;
    }
    int blockFd = OpenOwnFile(directory + "SharedState.bin");
    bool ok = blockFd >= 0;
    if (ok) {
        if (RetryFlock(blockFd, LOCK_EX | LOCK_NB) == 0) {
            // Alone: whatever the file holds was left by processes that have
            // all exited (or crashed). Start from zeros.
            ok = ftruncate(blockFd, 0) == 0 && ftruncate(blockFd, kBlockSize) == 0 &&
                 ReserveStorage(blockFd) && RetryFlock(blockFd, LOCK_SH) == 0;
        } else {
            ok = RetryFlock(blockFd, LOCK_SH) == 0;
            struct stat info {};
            // The others keep the file one page long; should it be shorter,
            // extend it (with zeros) so the mapping cannot fault.
            ok = ok && fstat(blockFd, &info) == 0 &&
                 (info.st_size >= static_cast<off_t>(kBlockSize) ||
                  ftruncate(blockFd, kBlockSize) == 0) &&
                 ReserveStorage(blockFd);
        }
    }
    void* address = MAP_FAILED;
    if (ok) {
        address = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, blockFd, 0);
        ok = address != MAP_FAILED;
    }
    if (!ok && blockFd >= 0) {
        close(blockFd);  // also drops its lock
        blockFd = -1;
    }
    RetryFlock(lockFd, LOCK_UN);
    close(lockFd);
    *mapping = ok ? address : nullptr;
    return blockFd;
}

}  // namespace

SharedState* AttachSharedState() {
    Attachment& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.block != nullptr) {
        return state.block;
    }
    void* mapping = nullptr;
    int fd = MapSharedBlock(&mapping);
    const int callFd = fd >= 0 ? OpenCallLockFile() : -1;
    if (fd >= 0 && callFd < 0) {
        // Sharing the block without a lock that keeps calls apart would let
        // two processes interleave their register traffic.
        munmap(mapping, kBlockSize);
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        state.blockFd = fd;
        state.mapped = true;
        state.block = static_cast<SharedState*>(mapping);
        state.callFd.store(callFd);
        state.callFdOwner = getpid();
    } else {
        std::memset(&state.privateBlock, 0, sizeof state.privateBlock);
        state.mapped = false;
        state.block = &state.privateBlock;
        LogLine("shared block: the private directory " + PrivateDirectoryPath(std::getenv("TMPDIR"), static_cast<uint32_t>(geteuid())) +
                " cannot be used; this process works alone, without the lock that keeps "
                "calls of other processes apart");
    }
    return state.block;
}

bool SharedStateIsShared() {
    (void)AttachSharedState();
    Attachment& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.mapped;
}

bool TryLockCall() {
    (void)AttachSharedState();
    Attachment& state = State();
    bool expected = false;
    if (!state.callHeld.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return false;
    }
    int fd = state.callFd.load();
    if (fd >= 0 && state.callFdOwner != getpid()) {
        // A forked child: take a descriptor of its own (the inherited one
        // shares the parent's lock).
        std::lock_guard<std::mutex> guard(state.mutex);
        close(fd);
        const int own = OpenCallLockFile();
        if (own >= 0) {
            state.callFd.store(own);
            state.callFdOwner = getpid();
        }
        fd = own;
    }
    if (fd >= 0 && RetryFlock(fd, LOCK_EX | LOCK_NB) != 0) {
        state.callHeld.store(false, std::memory_order_release);
        return false;
    }
    state.heldFd = fd;
    return true;
}

void UnlockCall() {
    Attachment& state = State();
    if (state.heldFd >= 0) RetryFlock(state.heldFd, LOCK_UN);
    state.heldFd = -1;
    state.callHeld.store(false, std::memory_order_release);
}

void DetachSharedState() {
    Attachment& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.block == nullptr) {
        return;
    }
    if (state.mapped) {
        munmap(state.block, kBlockSize);
        close(state.blockFd);  // drops this process's LOCK_SH
        // A call still holding the lock keeps its descriptor until it
        // releases it; otherwise the file is closed with the block.
        if (!state.callHeld.load() && state.callFd.load() >= 0) {
            close(state.callFd.exchange(-1));
        }
    }
    state.block = nullptr;
    state.mapped = false;
    state.blockFd = -1;
}

}  // namespace xtr::platform
