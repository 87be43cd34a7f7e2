// Internal to the platform layer (and its tests): the checks behind
// TempDirectory() on POSIX systems.
#pragma once
#include <cstdint>
#include <string>

namespace xtr::platform {

// Makes sure `path` is a directory that only `ownerUid` can reach: creates it
// with mode 0700 when it does not exist; refuses it (false) when it is a
// symbolic link, not a directory, or owned by another user; tightens its
// mode to 0700 when it is ours but open to others.
[[nodiscard]] bool MakePrivateDirectory(const std::string& path, uint32_t ownerUid);

// "<base>/xtrb5152-<uid>" for the base directory `base` (TMPDIR); an empty or
// relative `base` means "/tmp". No trailing separator.
std::string PrivateDirectoryPath(const char* base, uint32_t uid);

}  // namespace xtr::platform
