#include "library_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace xtrscan {

std::string ProfileInUse() {
    // The library's rule: XTRB5152.ini in the current directory when it is
    // a regular file of at most 1 MiB that belongs to the user (or the
    // administrator) and that neither its group nor others may write, else
    // the profile built into it.
    constexpr const char* kName = "XTRB5152.ini";
    std::string directory;
    if (char* cwd = getcwd(nullptr, 0)) {
        directory = cwd;
        std::free(cwd);
    }
    const std::string path = directory.empty() ? kName : directory + "/" + kName;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "the built-in profile (no " + path + ")";
    if (!S_ISREG(st.st_mode)) return "the built-in profile (" + path + " is not a regular file)";
    if (st.st_size > (1 << 20)) return "the built-in profile (" + path + " is larger than 1 MiB)";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "the built-in profile (" + path + " is ignored: it belongs to another user)";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the built-in profile (" + path + " is ignored: others may write it)";
    return path;
}

std::string CacheDirectory() {
    // The library's private directory: $TMPDIR (when absolute, else /tmp)
    // and "xtrb5152-<uid>".
    const char* base = std::getenv("TMPDIR");
    std::string path = (base != nullptr && base[0] == '/') ? base : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += '/';
    return path + "xtrb5152-" + std::to_string(geteuid()) + "/";
}

std::string CacheTrouble() {
    const std::string dir = CacheDirectory();
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return "the cache directory " + dir + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "the cache directory " + dir + " is not a directory";
    if (st.st_uid != geteuid()) return "the cache directory " + dir + " belongs to another user";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "the cache directory " + dir + " is not writable: " + std::strerror(errno);
    for (const char* name : {"XTR5152A.shd", "XTR5152B.shd", "XTR5152C.shd", "XTR5152D.shd", "XTR5152E.shd"}) {
        if (lstat((dir + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return dir + name + " is a directory, not a calibration file";
    }
    struct statvfs fs {};
    // The largest calibration file is about half a megabyte.
    if (statvfs(dir.c_str(), &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize < (1u << 20))
        return "the file system of " + dir + " is full";
    return "the calibration files in " + dir + " cannot be written";
}

}  // namespace xtrscan
