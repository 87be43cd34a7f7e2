// xtrscan list: the virtual scanner, and every scanner on USB that answers
// with one of the identities the library accepts.
#include <libusb.h>

#include <cstdio>

#include "commands.h"
#include "platform/usb_identity.h"

namespace xtrscan {

int RunList(const Args&) {
    std::printf("sim            virtual scanner (built into the library; options: see README)\n");
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        std::fprintf(stderr, "xtrscan list: USB is not available here\n");
        return 0;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    int found = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
        if (!xtr::platform::IsAcceptedIdentity(d.idVendor, d.idProduct)) continue;
        const unsigned bus = libusb_get_bus_number(list[i]);
        const unsigned address = libusb_get_device_address(list[i]);
        std::printf("usb:%03u:%03u    film scanner %04x:%04x on bus %u, address %u\n", bus, address,
                    d.idVendor, d.idProduct, bus, address);
        ++found;
    }
    // An empty list is allocated too and must be freed.
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(context);
    if (found == 0) std::printf("(no supported scanner on USB)\n");
    return 0;
}

}  // namespace xtrscan
