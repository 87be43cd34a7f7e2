// The scanner's capability description: a self-describing item list.
#pragma once
#include <cstdint>
#include <vector>

namespace xtr::api {

// Builds the item list fresh; the only variable item is the link name (5),
// "USB1.1" when `usbSpeed` is 1 and "USB2.0" otherwise.
std::vector<uint8_t> BuildAbilityList(uint32_t usbSpeed);

}  // namespace xtr::api
