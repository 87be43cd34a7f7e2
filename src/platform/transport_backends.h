// Internal to the platform layer: the transport back ends that
// transport_open.cpp chooses between.
#pragma once
#include <memory>

#include "platform/transport.h"

namespace xtr::platform {

// libusb-1.0 (Linux). `selector` is the text after "usb": "" (the first
// device with an accepted identity), ":VVVV:PPPP" (four hexadecimal digits
// each: vendor and product) or ":BUS:ADDR" (one to three decimal digits
// each: bus number and device address, as lsusb prints them).
std::unique_ptr<Transport> OpenLibusbTransport(const char* selector);

// The Windows still-image driver: `path` is the driver's device path.
std::unique_ptr<Transport> OpenStillImageTransport(const char* path);

}  // namespace xtr::platform
