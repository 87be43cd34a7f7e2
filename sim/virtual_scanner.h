// Entry point of the virtual scanner: a software model of the scanner reached
// only through the platform transport interface, like a real device.
#pragma once
#include <memory>

#include "platform/transport.h"

namespace xtr::sim {

// Opens a virtual scanner. `options` is the text after "sim:" (empty for a
// plain "sim"): comma-separated key=value options. nullptr when an option is
// unknown or malformed (the trace, when one was named before the bad option,
// says why).
std::unique_ptr<platform::Transport> OpenVirtualScanner(const char* options);

}  // namespace xtr::sim
