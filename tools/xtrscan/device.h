// What xtrscan knows about the scanner, read through the library's exports:
// sources and lamps, status codes in words and the capability list decoded.
// Portable: the library's tests on every platform link it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
// An area in 1/4800 inch.
struct Area {
    uint32_t left = 0, top = 0, width = 0, length = 0;
};

struct Capabilities {
    std::string vendor, product, version, sensor, link;
    std::vector<uint32_t> resolutions;  // horizontal = vertical, ascending
    // Modes with more lines per inch than pixels (horizontal, vertical).
    std::vector<std::pair<uint32_t, uint32_t>> unequalResolutions;
    Area reflective;
    std::vector<Area> filmAreas;
    // Film holders' frame lists: 35 mm strip, slides, medium format.
    std::vector<std::vector<Area>> frameLists;
};

// Reads and decodes GetScannerAbilityXp (needs no device).
bool ReadCapabilities(Capabilities& caps);

const char* HolderName(size_t list);

}  // namespace xtrscan
