// Private, atomic file replacement on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/private_file.h"

namespace xtr::platform {

bool ReplaceFilePrivately(const std::string& path, const void* data, size_t size) {
    if (path.empty() || (data == nullptr && size != 0)) return false;
    // A name no other writer of this process or another one uses.
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), counter.fetch_add(1));
    const std::string temporary = path + suffix;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;  // errno says why
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    // rename() replaces a link at the target by the file; it never writes
    // through it.
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        // The caller may report why: the failing step's errno survives the
        // clean-up.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
    }
    return ok;
}

}  // namespace xtr::platform
