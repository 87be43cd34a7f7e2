// The scan claim on POSIX systems: flock(LOCK_EX) on "SharedState.scan" in
// the private directory, held from the scan start to its end on a
// descriptor of its own (the kernel drops it when the process dies), plus a
// flag between the threads of this process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "platform/scan_claim.h"

namespace xtr::platform {
namespace {

std::atomic<bool> claimed{false};
int claimFd = -1;  // written only by the holder of `claimed`

}  // namespace

bool TryClaimScan() {
    bool expected = false;
    if (!claimed.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    const std::string directory = TempDirectory();
    if (directory.empty()) return true;  // no shared directory: this process's claim alone
    const std::string path = directory + "SharedState.scan";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        // The same private directory the shared block falls back from:
        // without it there is no other process to keep out.
        if (fd >= 0) close(fd);
        return true;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        claimed.store(false, std::memory_order_release);
        return false;
    }
    claimFd = fd;
    return true;
}

void ReleaseScanClaim() {
    if (!claimed.load(std::memory_order_acquire)) return;
    if (claimFd >= 0) close(claimFd);  // drops the lock
    claimFd = -1;
    claimed.store(false, std::memory_order_release);
}

}  // namespace xtr::platform
