#include "engine/scanner.h"

namespace xtr::engine {

// The bases build first (the channel cleared, no device; then the profile,
// parsed with [Init] read); the field defaults are the in-class initialisers.
// Nothing here touches a device.
Scanner::Scanner() = default;

Scanner::Scanner(std::string_view profileText) : profile::ProfileSettings(profileText) {}

// The gamma tables and every other owned buffer are freed by their owners;
// the channel's destructor closes the device if it is still open.
Scanner::~Scanner() = default;

}  // namespace xtr::engine
