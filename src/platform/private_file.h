// Files the library writes for later processes of the same user.
#pragma once
#include <cstddef>
#include <string>

namespace xtr::platform {

// Replaces the file at `path` with `size` bytes of `data`: the bytes go to a
// new temporary file beside it (created exclusively, never through a link,
// readable and writable by the owner only), which is then renamed over the
// target. A reader sees the old file or the new one, never a part; a writer
// that dies on the way leaves the old one. False on any failure (the
// temporary file is removed).
[[nodiscard]] bool ReplaceFilePrivately(const std::string& path, const void* data, size_t size);

}  // namespace xtr::platform
