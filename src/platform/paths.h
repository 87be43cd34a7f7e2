// Paths and whole-file reads.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace xtr::platform {

// The platform's path separator ('/' or '\\').
char PathSeparator();

// Writes the process's current directory, NUL-terminated, into `buffer`.
// False when it cannot be had or does not fit in `size` bytes.
bool CurrentDirectory(char* buffer, size_t size);

// Reads the whole file at `path` into `out`. False when the file cannot be
// opened, is not a regular file (a FIFO or device is refused without
// blocking on its open), is larger than `maxBytes`, its size cannot be read,
// or fewer bytes arrive than its size.
bool ReadWholeFile(const char* path, std::string& out, size_t maxBytes = static_cast<size_t>(-1));

// Like ReadWholeFile, for a file that decides how the library drives the
// device and that others could have planted (the profile in the current
// directory): read only when it belongs to the user or to the
// administrator and neither its group nor anybody else may write it.
// Otherwise false, with the reason in `refused` (empty when the file is
// simply absent or unreadable).
bool ReadOwnFile(const char* path, std::string& out, size_t maxBytes, std::string& refused);

// The library's private temporary directory, with a trailing separator.
// On Linux "$TMPDIR/xtrb5152-<uid>/" (TMPDIR defaults to /tmp), created with
// mode 0700 and refused when it is a symbolic link, not a directory, or owned
// by another user; on Windows the platform's temporary path. Empty when no
// usable directory exists.
std::string TempDirectory();

// Opens the file at `path` for writing, truncated, the safe way for a
// directory others may write to: created mode 0600, never through a symbolic
// link (or reparse point), and refused unless it is a regular file of ours
// with no second hard link. nullptr when it cannot be had.
std::FILE* CreateOwnFile(const std::string& path);

// Appends one line to the opt-in diagnostic log: the file named by the
// environment variable XTR_LOG, created mode 0600 and never through a
// symbolic link. Does nothing when XTR_LOG is unset or empty.
void LogLine(const std::string& line);

}  // namespace xtr::platform
