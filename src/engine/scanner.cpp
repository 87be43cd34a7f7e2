#include "engine/scanner.h"

namespace xtr::engine {

// The channel builds first (cleared, no device), then the profile (parsed,
// with [Init] read); the field defaults are the in-class initialisers.
// Nothing here touches a device.
Scanner::Scanner() = default;

Scanner::Scanner(std::string_view profileText) : settings_(profileText) {}

// The gamma tables and every other owned buffer are freed by their owners;
// the session ends before the channel, whose destructor closes the device
// if it is still open.
Scanner::~Scanner() = default;

}  // namespace xtr::engine
