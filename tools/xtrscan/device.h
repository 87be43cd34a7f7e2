// What xtrscan knows about the scanner, read through the library's exports:
// status codes in words, the capability list decoded, and the steps every
// command shares (open, warm a lamp, calibrate).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"
#include "xtrb5152.h"

namespace xtrscan {

enum class Source { Reflective, Film, Infrared };

const char* SourceName(Source s);
uint8_t LampOf(Source s);  // SetLamp's lamp value: 1, 4, 8

uint16_t LastStatus();
// "the scan area lies outside the source's area (0x9701)".
std::string StatusWords(uint16_t status);

// Whether a status comes from the device profile the library read.
bool IsProfileStatus(uint16_t status);
// The profile file the library reads from the current directory, or which
// built-in profile it falls back to, and why.
std::string ProfileInUse();

// Where and why the calibration files cannot be stored (after a
// calibration answered XTR_STATUS_CALIBRATION_NOT_STORED): the library's
// private directory and what is wrong with it.
std::string CacheTrouble();

// An area in 1/4800 inch.
struct Area {
    uint32_t left = 0, top = 0, width = 0, length = 0;
};

struct Capabilities {
    std::string vendor, product, version, sensor, link;
    std::vector<uint32_t> resolutions;  // horizontal = vertical, ascending
    Area reflective;
    std::vector<Area> filmAreas;
    // Film holders' frame lists: 35 mm strip, slides, medium format.
    std::vector<std::vector<Area>> frameLists;
};

// Reads and decodes GetScannerAbilityXp (needs no device).
bool ReadCapabilities(Capabilities& caps);

const char* HolderName(size_t list);

// Calls SetLamp until the lamp is warm; false with the status on failure.
// Waits for a carriage that is still returning (WaitForCarriage).
// `warmed` (when given) tells whether the lamp had to warm up: it was off,
// cold or another lamp was lit, so it is not the lamp an earlier
// calibration saw.
bool WarmLamp(Source source, Progress& progress, bool* warmed = nullptr);

// Shows a stage while the carriage motor runs, asking SetLamp(lamp) every
// 50 ms until it answers anything but 0x9601 (carriage motor running). False
// when the carriage still moves after 30 s; the status is then 0x9601.
bool WaitForCarriage(Progress& progress, uint8_t lamp);

// Asks GetCalibrationStatus for the current lamp and parameter and runs the
// calibration when there is none (or always, with `force`; `why` names the
// reason in the progress). The scan
// parameter must be set; it is set again after a calibration. `available`
// turns false when the library cannot calibrate (it answers 0xEE02).
// False with a message in `error` when a calibration fails.
bool EnsureCalibration(Source source, const ScanParameter& parameter, bool force,
                       Progress& progress, bool& available, std::string& error,
                       const char* why = "recalibrating ");

}  // namespace xtrscan
