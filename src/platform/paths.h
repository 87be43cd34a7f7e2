// Paths and whole-file reads.
#pragma once
#include <cstddef>
#include <string>

namespace xtr::platform {

// The platform's path separator ('/' or '\\').
char PathSeparator();

// Writes the process's current directory, NUL-terminated, into `buffer`.
// False when it cannot be had or does not fit in `size` bytes.
bool CurrentDirectory(char* buffer, size_t size);

// Reads the whole file at `path` into `out`. False when the file cannot be
// opened, its size cannot be read, or fewer bytes arrive than its size.
bool ReadWholeFile(const char* path, std::string& out);

// The library's private temporary directory, with a trailing separator.
// On Linux "$TMPDIR/xtrb5152-<uid>/" (TMPDIR defaults to /tmp), created with
// mode 0700 and refused when it is a symbolic link, not a directory, or owned
// by another user; on Windows the platform's temporary path. Empty when no
// usable directory exists.
std::string TempDirectory();

// Appends one line to the opt-in diagnostic log: the file named by the
// environment variable XTR_LOG, created mode 0600 and never through a
// symbolic link. Does nothing when XTR_LOG is unset or empty.
void LogLine(const std::string& line);

}  // namespace xtr::platform
