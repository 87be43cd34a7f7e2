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

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "platform/shared_block.h"

namespace xtr::platform {
namespace {

constexpr size_t kBlockSize = 4096;  // one page; SharedState is its first 16 bytes

struct Attachment {
    std::mutex mutex;
    SharedState* block = nullptr;  // null until the first attach
    bool mapped = false;           // block is the file mapping (else privateBlock)
    int blockFd = -1;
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
    if (RetryFlock(lockFd, LOCK_EX) != 0) {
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
                 RetryFlock(blockFd, LOCK_SH) == 0;
        } else {
            ok = RetryFlock(blockFd, LOCK_SH) == 0;
            struct stat info {};
            // The others keep the file one page long; should it be shorter,
            // extend it (with zeros) so the mapping cannot fault.
            ok = ok && fstat(blockFd, &info) == 0 &&
                 (info.st_size >= static_cast<off_t>(kBlockSize) ||
                  ftruncate(blockFd, kBlockSize) == 0);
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
    const int fd = MapSharedBlock(&mapping);
    if (fd >= 0) {
        state.blockFd = fd;
        state.mapped = true;
        state.block = static_cast<SharedState*>(mapping);
    } else {
        std::memset(&state.privateBlock, 0, sizeof state.privateBlock);
        state.mapped = false;
        state.block = &state.privateBlock;
    }
    return state.block;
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
    }
    state.block = nullptr;
    state.mapped = false;
    state.blockFd = -1;
}

}  // namespace xtr::platform
