// Paths, whole-file reads and the private temporary directory on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/paths.h"
#include "platform/private_directory.h"

namespace xtr::platform {
namespace {

// Closes a file descriptor at scope exit.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

char PathSeparator() {
    return '/';
}

bool CurrentDirectory(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    return getcwd(buffer, size) != nullptr;
}

namespace {

// Reads the regular file at `path` whole; with `own`, only when it belongs
// to the user or root and is writable by its owner alone (else `refused`
// says why).
bool ReadRegularFile(const char* path, std::string& out, size_t maxBytes, bool own, std::string* refused) {
    out.clear();
    if (path == nullptr) {
        return false;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer that never comes. Only a regular file is read.
    FileDescriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return false;
    }
    if (own) {
        // Checked on the opened file: a name swapped after the check is not
        // read.
        if (info.st_uid != geteuid() && info.st_uid != 0) {
            *refused = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
            return false;
        }
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            *refused = "others may write it";
            return false;
        }
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return false;
    }
    const auto size = static_cast<unsigned long long>(info.st_size);
    if (size > out.max_size() || size > maxBytes) {
        return false;
    }
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = read(fd.get(), out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The file shrank or the read failed: fewer bytes than its size.
            out.clear();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string& out, size_t maxBytes) {
    return ReadRegularFile(path, out, maxBytes, false, nullptr);
}

bool ReadOwnFile(const char* path, std::string& out, size_t maxBytes, std::string& refused) {
    refused.clear();
    return ReadRegularFile(path, out, maxBytes, true, &refused);
}

std::string PrivateDirectoryPath(const char* base, uint32_t uid) {
    // Only an absolute TMPDIR is taken: a relative one would make the
    // directory depend on the process's current directory.
    std::string path = (base != nullptr && base[0] == '/') ? base : "/tmp";
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path != "/") {
        path += '/';
    }
    path += "xtrb5152-" + std::to_string(uid);
    return path;
}

bool MakePrivateDirectory(const std::string& path, uint32_t ownerUid) {
    // mkdir never follows a symbolic link at the last component: an existing
    // link makes it fail with EEXIST and is then refused by the O_NOFOLLOW
    // open below, so an attacker's link cannot redirect our files.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;  // a symbolic link (ELOOP), not a directory, or unreadable
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    if (static_cast<uint32_t>(info.st_uid) != ownerUid) {
        return false;  // someone else made it: their files could be swapped in
    }
    if ((info.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) {
        // Ours but open to others and cannot be closed: our cache files and
        // the shared block would be readable or replaceable by others.
        return false;
    }
    return true;
}

std::FILE* CreateOwnFile(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    // Not O_TRUNC: the checks come first, so that a link planted at the name
    // cannot make us truncate someone's file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        info.st_nlink != 1 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

void LogLine(const std::string& line) {
    const char* path = std::getenv("XTR_LOG");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    FileDescriptor fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return;
    }
    const std::string text = "xtrb5152[" + std::to_string(getpid()) + "]: " + line + "\n";
    (void)!write(fd.get(), text.data(), text.size());
}

std::string TempDirectory() {
    const uint32_t uid = static_cast<uint32_t>(geteuid());
    std::string path = PrivateDirectoryPath(std::getenv("TMPDIR"), uid);
    if (!MakePrivateDirectory(path, uid)) {
        return {};
    }
    path += '/';
    return path;
}

}  // namespace xtr::platform
