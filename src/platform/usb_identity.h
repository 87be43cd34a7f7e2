// The identities a supported scanner answers with on USB: the controller's
// own (05e3:018a) and the product's (5152:4800). The libusb back end looks
// for them on the bus, the channel refuses any other device, and the front
// end lists the scanners it finds by them. Header-only, so that a program
// outside the library shares this one list.
#pragma once
#include <cstdint>

namespace xtr::platform {

struct UsbIdentity {
    uint16_t vendorId;
    uint16_t productId;
};
inline constexpr UsbIdentity kAcceptedIdentities[] = {{0x05E3, 0x018A}, {0x5152, 0x4800}};

constexpr bool IsAcceptedIdentity(uint16_t vendorId, uint16_t productId) {
    for (const UsbIdentity& identity : kAcceptedIdentities) {
        if (identity.vendorId == vendorId && identity.productId == productId) return true;
    }
    return false;
}

}  // namespace xtr::platform
