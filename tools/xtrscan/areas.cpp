/*
 * Turns the source word and the area options into enum values and scanner windows. Area text first
 * becomes four millimetre values (left, top, width, length); one shared step then checks them
 * against the source's area and rounds them to scanner units. Whatever does not fit ends in a
 * UsageError, so a returned window lies inside the source's area.
 */
#include "areas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace xtrscan {

ScanSource ParseSource(const std::string& text, bool allowRgbi) {
    if (text == "reflective") return ScanSource::Reflective;
    if (text == "film") return ScanSource::Film;
    if (text == "infrared") return ScanSource::Infrared;
    // Without allowRgbi the word falls through to the error, whose text then leaves rgbi out too.
    if (text == "rgbi" && allowRgbi) return ScanSource::Rgbi;
    throw UsageError{std::string("--source wants reflective, film, infrared") +
                     (allowRgbi ? " or rgbi" : "") + ", not '" + text + "'"};
}

Source LampSource(ScanSource s) {
    switch (s) {
    case ScanSource::Reflective: return Source::Reflective;
    case ScanSource::Infrared: return Source::Infrared;
    default: return Source::Film;
    }
}

double ToMm(uint32_t units) { return units / kUnitsPerMm; }

std::string Mm(const Area& a) {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f x %.1f mm at (%.1f, %.1f)", ToMm(a.width),
                  ToMm(a.length), ToMm(a.left), ToMm(a.top));
    return text;
}

namespace {

// "L,T,W,H" with an optional "mm" or "in" into millimetres.
void ParseAreaText(const std::string& option, const std::string& given, double mm[4]) {
    std::string text = given;
    double scale = 1.0;
    // One suffix at the end scales all four numbers: 1,1,2,3in gives 25.4, 25.4, 50.8 and 76.2 mm.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "in") == 0) {
        scale = 25.4;
        text.resize(text.size() - 2);
    } else if (text.size() > 2 && text.compare(text.size() - 2, 2, "mm") == 0) {
        text.resize(text.size() - 2);
    }
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', at);
        // The first three numbers must be followed by a comma and the fourth must not, so too few
        // and too many fields both fail here.
        if ((i < 3) != (comma != std::string::npos))
            throw UsageError{option + " wants LEFT,TOP,WIDTH,LENGTH with mm or in, not '" + given + "'"};
        mm[i] = ParseNumber(option, text.substr(at, comma - at), 0, 1000) * scale;
        at = comma + 1;
    }
}

// Millimetres relative to `whole` (a width or length of -1: to the end)
// into window coordinates; `what` names the area in the errors.
Area WindowFromMm(double mm[4], const Area& whole, const std::string& what) {
    const double wholeMm[2] = {ToMm(whole.width), ToMm(whole.length)};
    for (int i = 0; i < 2; ++i) {
        if (mm[i] >= wholeMm[i])
            throw UsageError{what + " starts outside the source's area (" + Mm(whole) + ")"};
        if (mm[i + 2] < 0) mm[i + 2] = wholeMm[i] - mm[i];
        // The 0.05 mm of slack admits sizes typed as Mm() prints them: 56160 units are 297.18 mm,
        // shown as 297.2.
        if (mm[i] + mm[i + 2] > wholeMm[i] + 0.05)
            throw UsageError{what + " reaches outside the source's area (" + Mm(whole) + ")"};
    }
    Area area;
    area.left = whole.left + static_cast<uint32_t>(std::lround(mm[0] * kUnitsPerMm));
    area.top = whole.top + static_cast<uint32_t>(std::lround(mm[1] * kUnitsPerMm));
    // The slack and the rounding can overshoot the edge, so the size is cut to what remains: 297.2
    // mm rounds to 56164 units and becomes 56160 again.
    area.width = std::min<uint32_t>(static_cast<uint32_t>(std::lround(mm[2] * kUnitsPerMm)),
                                    whole.left + whole.width - area.left);
    area.length = std::min<uint32_t>(static_cast<uint32_t>(std::lround(mm[3] * kUnitsPerMm)),
                                     whole.top + whole.length - area.top);
    // The scanner needs at least 64 units each way.
    if (area.width < 64 || area.length < 64) throw UsageError{what + " is too small: at least 0.4 mm each way"};
    return area;
}

}  // namespace

Area AreaFrom(const Args& a, const Area& whole) {
    double mm[4] = {0, 0, -1, -1};  // left, top, width, length; -1: to the end
    if (a.Has("--area")) ParseAreaText("--area", a.Value("--area"), mm);
    const char* names[4] = {"-l", "-t", "-x", "-y"};
    for (int i = 0; i < 4; ++i) {
        // Runs after --area, so a single option replaces just its own field; its number is in
        // millimetres even when --area was given in inches.
        if (a.Has(names[i])) mm[i] = ParseNumber(names[i], a.Value(names[i]), 0, 1000);
    }
    return WindowFromMm(mm, whole, "the area");
}

Area AreaFromText(const std::string& option, const std::string& text, const Area& whole) {
    double mm[4];
    ParseAreaText(option, text, mm);
    return WindowFromMm(mm, whole, option + " " + text);
}

}  // namespace xtrscan
