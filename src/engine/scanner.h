// Scanner: the one object through which the library drives the scanner.
// It is the USB channel and the parsed profile at once, and holds the state of
// the scan engine and the calibration. One instance per process.
#pragma once
#include <cstdint>

#include "device/usb_channel.h"
#include "profile/profile_settings.h"

namespace xtr::engine {

class Scanner : public device::UsbChannel, public profile::ProfileSettings {
public:
    Scanner();
    ~Scanner() override;

    // Bring-up after OpenDevice; returns a status code (0 = success).
    uint16_t FindScanner();

    uint8_t currentSource = 1;
    int32_t motorTableFlag = 0;
};

}  // namespace xtr::engine
