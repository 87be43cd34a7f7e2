// Helpers shared by the calibration restore and the window uploads: the
// window base of the mode, the side offset a scan start adds, and the
// transfer of a placed table to shading memory.
#pragma once
#include <cstdint>

#include "engine/scanner.h"

namespace xtr::calibration::shading_upload {

using engine::Scanner;

// Read-out pixels a film table placed per output pixel starts before the
// window: the film modes' shading address runs two pixels ahead.
constexpr int32_t kFilmWindowLead = 2;

// The first read-out pixel of the mode's window (registers 0x17, 0x1D,
// 0x9E, as the window programming counts it); false when a read fails.
bool WindowBase(Scanner& s, int32_t& base);

// The side offset (units) a user scan start gives the window programming,
// so that a window programmed here matches the scan's.
int32_t ScanSideUnits(const Scanner& s);

// The read-out resolution of the current mode: SensorDpi / SensorSpeed.
int32_t ReadoutDpi(const Scanner& s);

// The pixels of the calibration window that the cache file of `set` holds:
// the whole line at the set's resolution, for film and infrared less four
// inches (41600, 20800, 10400; film 22400; infrared 11200 by default); 0
// for a set without a file.
uint32_t CalibrationWindowPixels(const Scanner& s, uint8_t set);

// Builds the shading image (identity pairs where no table word lands),
// places `words` words of `table` from block `block` moved by `shift` words,
// waits for the motor and sends the image from address 0. False on a failed
// wait or transfer, or when no word could be placed.
bool SendShadingImage(Scanner& s, const uint16_t* table, uint32_t words, uint32_t block,
                     int32_t shift);

}  // namespace xtr::calibration::shading_upload
