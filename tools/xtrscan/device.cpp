/*
 * Turns the library's raw answers into values and words the commands can use. The main work is
 * decoding the capability block, a run of items with 8-byte headers, into a Capabilities
 * structure; small lookups name sources, lamps, holders and status codes. Nothing is cached here,
 * so each call asks the library again.
 */
#include "device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xtrb5152_status.h"

namespace xtrscan {

const char* SourceName(Source s) {
    switch (s) {
    case Source::Film: return "film";
    case Source::Infrared: return "infrared";
    default: return "reflective";
    }
}

uint8_t LampOf(Source s) {
    switch (s) {
    case Source::Film: return 4;
    case Source::Infrared: return 8;
    default: return 1;
    }
}

// The call's own result is ignored; if it writes nothing, 0 is returned.
uint16_t LastStatus() {
    uint16_t status = 0;
    GetScannerStatus(0, &status);
    return status;
}

std::string StatusWords(uint16_t s) {
    // The library's table (a header-only part of the public interface) has a
    // sentence for every code; the front end adds what the user can do.
    std::string text = XtrStatusText(s);
    if (s == XTR_STATUS_NO_CALIBRATION) text += " (run xtrscan calibrate)";
    char code[16];
    std::snprintf(code, sizeof code, " (0x%04X)", s);
    return text + code;
}

bool IsProfileStatus(uint16_t s) {
    return s == XTR_STATUS_PROFILE_NO_INIT || s == XTR_STATUS_PROFILE_LIMITS;
}

namespace {

// Low byte first: the bytes 2C 01 give 0x012C, which is 300.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

Area AreaAt(const uint8_t* p) { return Area{U16(p), U16(p + 2), U16(p + 4), U16(p + 6)}; }

}  // namespace

const char* HolderName(size_t list) {
    static const char* const names[] = {"35mm", "slide", "120"};
    return list < 3 ? names[list] : "other";
}

bool ReadCapabilities(Capabilities& caps) {
    uint16_t size = 0;
    if (!GetScannerAbilitySize(0, &size) || size == 0) return false;
    std::vector<uint8_t> list(size);
    if (!GetScannerAbilityXp(0, list.data())) return false;
    caps = Capabilities{};
    // Three lists exist even when the scanner reports no frames, so callers can index by holder
    // and test for empty.
    caps.frameLists.resize(3);
    size_t at = 0;
    while (at + 8 <= list.size()) {
        const unsigned id = U16(&list[at]);
        const unsigned type = U16(&list[at + 2]);
        const unsigned len = U16(&list[at + 4]);
        // Now at the item's data; an item of type 1 has none, so the next header follows directly.
        at += 8;
        if (id == 0xFFFF || type == 0) break;
        if (type == 1) continue;  // the value is in the header
        if (at + len > list.size()) return false;
        const uint8_t* data = &list[at];
        auto text = [&] {
            std::string s(reinterpret_cast<const char*>(data), len);
            // Cuts the text at its first NUL; len has already bounded the copy, so a missing
            // terminator does no harm.
            s.resize(std::strlen(s.c_str()));
            return s;
        };
        switch (id) {
        case 1: caps.vendor = text(); break;
        case 2: caps.product = text(); break;
        case 3: caps.version = text(); break;
        case 4: caps.sensor = text(); break;
        case 5: caps.link = text(); break;
        case 13:
            for (unsigned i = 0; i + 4 <= len; i += 4) {
                const uint16_t x = U16(data + i), y = U16(data + i + 2);
                // Equal pairs become plain resolutions and unequal ones, such as 4800 by 9600, are
                // kept apart; zeros are dropped.
                if (x == y && x > 0) caps.resolutions.push_back(x);
                if (x != y && x > 0 && y > 0) caps.unequalResolutions.emplace_back(x, y);
            }
            break;
        case 16:
            if (len >= 8) caps.reflective = AreaAt(data);
            break;
        case 17:
        case 18:
            if (len >= 8) caps.filmAreas.push_back(AreaAt(data));
            break;
        case 20:
        case 22:
        case 24:
            // Ids 20, 22 and 24 map to lists 0, 1 and 2, the order HolderName uses.
            for (unsigned i = 0; i + 8 <= len; i += 8)
                caps.frameLists[(id - 20) / 2].push_back(AreaAt(data + i));
            break;
        default: break;
        }
        at += len;
    }
    // unique drops only neighbouring duplicates, so the sort must come first.
    std::sort(caps.resolutions.begin(), caps.resolutions.end());
    caps.resolutions.erase(std::unique(caps.resolutions.begin(), caps.resolutions.end()),
                           caps.resolutions.end());
    return caps.reflective.width > 0 && !caps.resolutions.empty();
}

}  // namespace xtrscan
