/*
 * Turns the option text into an Options value and derives the key by which equal machines are
 * recognised. ParseOptions cuts the text at commas, splits each item at its first equals sign and
 * hands the value to a small parser that reports bad input by returning false. The first bad item
 * ends the parse with an error that quotes it. Only after the whole list is read are the values
 * that depend on several options worked out: first the noise seed, then the machine key, which
 * contains it.
 */
#include "sim/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace xtr::sim {
namespace {

// Accepts bare digits only, with no sign, space or prefix, and leaves `out` untouched on failure.
// Twenty characters are enough for the largest 64-bit decimal number; leading zeros count towards
// that limit.
bool ParseUnsigned(std::string_view text, int base, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        // Tests the limit before multiplying, so the sum cannot overflow. With max 9600, the last
        // digit of 9601 finds value 960 above (9600 - 1) / 10 = 959 and is refused, while 9600
        // passes. The first test keeps max - digit from wrapping below zero when max is a single
        // digit.
        if (static_cast<uint64_t>(digit) > max ||
            value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    out = value;
    return true;
}

bool ParseFlag(std::string_view text, bool& out) {
    if (text == "0") { out = false; return true; }
    if (text == "1") { out = true; return true; }
    return false;
}

bool ParseHex16(std::string_view text, uint16_t& out) {
    uint64_t v = 0;
    // Exactly four digits are required, so a short number needs its leading zeros: 05E3, not 5E3.
    if (text.size() != 4 || !ParseUnsigned(text, 16, 0xFFFF, v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

bool ParseDpi(std::string_view text, int& out) {
    uint64_t v = 0;
    if (!ParseUnsigned(text, 10, 9600, v) || v < 1) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseFault(std::string_view text, Fault& out) {
    const size_t at = text.find('@');
    // Without an '@', `at` is npos and the whole text is the kind.
    const std::string_view kind = text.substr(0, at);
    const std::string_view arg = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    struct Entry { const char* name; FaultKind kind; int argument; };  // 0 none, 1 count, 2 register
    static constexpr Entry kKinds[] = {
        {"ctl", FaultKind::Control, 1},     {"bulk", FaultKind::Bulk, 1},
        {"zero", FaultKind::Zero, 1},       {"unplug", FaultKind::Unplug, 1},
        {"afebusy", FaultKind::AfeBusy, 0}, {"motorstuck", FaultKind::MotorStuck, 0},
        {"nohome", FaultKind::NoHome, 0},   {"nomove", FaultKind::NoMove, 0},
        {"dark", FaultKind::Dark, 0},       {"slowreg", FaultKind::SlowRegister, 2},
    };
    for (const Entry& e : kKinds) {
        if (kind != e.name) continue;
        // `out` is already changed here when a bad argument makes the parse fail, so a caller must
        // discard it on false.
        out.kind = e.kind;
        out.argument = 0;
        // A kind without an argument refuses even a bare '@' after its name.
        if (e.argument == 0) return at == std::string_view::npos;
        if (at == std::string_view::npos) return false;
        uint64_t v = 0;
        if (e.argument == 1) {
            // Zero is refused because transfers are counted from 1.
            if (!ParseUnsigned(arg, 10, 0xFFFFFFFFu, v) || v == 0) return false;
        } else if (arg.size() != 2 || !ParseUnsigned(arg, 16, 0xFF, v)) {
            return false;
        }
        out.argument = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

// buttons=B:PRESS-RELEASE[;B:PRESS-RELEASE...], times in ms of virtual time
// since power-up, B in 1..3; RELEASE may be omitted (held from PRESS on).
bool ParseButtons(std::string_view text, std::vector<ButtonEvent>& out) {
    if (text.empty()) return false;
    while (!text.empty()) {
        const size_t semi = text.find(';');
        std::string_view item = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
        // Text that ends in a semicolon is refused here; an empty item elsewhere fails below for
        // want of a colon.
        if (semi != std::string_view::npos && text.empty()) return false;
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return false;
        uint64_t button = 0, press = 0, release = 0;
        if (!ParseUnsigned(item.substr(0, colon), 10, 7, button) || button < 1) return false;
        std::string_view times = item.substr(colon + 1);
        const size_t dash = times.find('-');
        if (!ParseUnsigned(times.substr(0, dash), 10, 1ull << 40, press)) return false;
        // Each item becomes one or two edges: 2:100-250 gives a press of button 2 at 100 and its
        // release at 250, while 2:100 gives the press alone.
        out.push_back({press, static_cast<int>(button), true});
        if (dash != std::string_view::npos) {
            if (!ParseUnsigned(times.substr(dash + 1), 10, 1ull << 40, release) || release <= press)
                return false;
            out.push_back({release, static_cast<int>(button), false});
        }
    }
    // Items may overlap or come in any order, and `out` may hold events of an earlier buttons
    // option, so the whole list is sorted. The stable sort keeps edges with equal times in the
    // order they were written.
    std::stable_sort(out.begin(), out.end(),
                     [](const ButtonEvent& a, const ButtonEvent& b) { return a.timeMs < b.timeMs; });
    return true;
}

// A film density: a decimal number from 0 to 4.
bool ParseDensity(std::string_view text, double& out) {
    // strtod needs a terminated string, and a view into the option list may be followed by a comma
    // instead.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The empty test is needed because strtod returns 0 with `end` at the start, which would
    // otherwise pass as a complete number. The range is written as a negated condition so that
    // NaN, which fails both comparisons, is refused too.
    if (s.empty() || end != s.c_str() + s.size() || !(v >= 0.0 && v <= 4.0)) return false;
    out = v;
    return true;
}

// The machine's identity: every parsed value that shapes the physical
// machine (all but the trace and the faults), so the order of the options,
// a repeated option or a default spelt out does not make another machine.
// Paths are length-prefixed so no path can pass for another field.
std::string MachineKey(const Options& o) {
    char fixed[256];
    // Seventeen significant digits tell any two different doubles apart, so densities that differ
    // at all give different keys.
    std::snprintf(fixed, sizeof fixed,
                  "tpu=%d usb=%d id=%04x:%04x release=%04x seed=%llu noiseseed=%llu noise=%d warm=%d "
                  "docdpi=%d filmdpi=%d dust=%d filmdensity=%.17g",
                  o.tpu ? 1 : 0, o.usb, o.vendorId, o.productId, o.release,
                  static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(o.noiseSeed),
                  o.noise ? 1 : 0, o.warm ? 1 : 0, o.docDpi, o.filmDpi, o.dust, o.filmDensity);
    std::string key = fixed;
    key += " buttons=";
    for (const ButtonEvent& e : o.buttons) {
        // A press of button 2 at 100 and its release at 250 read 2+100;2-250; in the key.
        key += std::to_string(e.button) + (e.pressed ? '+' : '-') + std::to_string(e.timeMs) + ';';
    }
    const auto addPath = [&key](const char* name, const std::string& path) {
        // The path a.png for doc becomes doc=5:a.png.
        key += std::string(" ") + name + '=' + std::to_string(path.size()) + ':' + path;
    };
    addPath("doc", o.doc);
    addPath("film", o.film);
    addPath("ir", o.ir);
    return key;
}

}  // namespace

bool Options::HasFault(FaultKind kind) const {
    return std::any_of(faults.begin(), faults.end(), [kind](const Fault& f) { return f.kind == kind; });
}

bool Options::IsSlowRegister(uint8_t reg) const {
    return std::any_of(faults.begin(), faults.end(), [reg](const Fault& f) {
        // The kind must be checked first, since for other faults the argument is a transfer count
        // that could equal a register number.
        return f.kind == FaultKind::SlowRegister && f.argument == reg;
    });
}

bool ParseOptions(const char* text, Options& out, std::string& error) {
    // Starts from the defaults, so nothing of an earlier parse survives; null or empty text yields
    // exactly these.
    out = Options();
    std::string_view rest = text ? std::string_view(text) : std::string_view();
    bool noiseSeedGiven = false;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty()) {
            error = "malformed option list: trailing comma";
            return false;
        }
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            error = "malformed option '" + std::string(item) + "'";
            return false;
        }
        const std::string_view name = item.substr(0, eq);
        // The value may itself contain equals signs, as a path might, but not a comma, because the
        // list was cut there first.
        const std::string_view value = item.substr(eq + 1);
        bool ok = true;
        uint64_t v = 0;
        if (name == "tpu") ok = ParseFlag(value, out.tpu);
        else if (name == "usb") {
            ok = value == "1" || value == "2";
            if (ok) out.usb = value[0] - '0';
        } else if (name == "id") {
            // Nine characters are four hex digits, a colon and four more, as in 05E3:018A.
            ok = value.size() == 9 && value[4] == ':' && ParseHex16(value.substr(0, 4), out.vendorId) &&
                 ParseHex16(value.substr(5), out.productId);
        } else if (name == "release") ok = ParseHex16(value, out.release);
        else if (name == "trace") {
            ok = !value.empty();
            out.trace = std::string(value);
        } else if (name == "seed") {
            ok = ParseUnsigned(value, 10, ~0ull, v);
            out.seed = v;
        } else if (name == "noiseseed") {
            ok = ParseUnsigned(value, 10, ~0ull, v);
            out.noiseSeed = v;
            noiseSeedGiven = true;
        } else if (name == "noise") ok = ParseFlag(value, out.noise);
        else if (name == "warm") ok = ParseFlag(value, out.warm);
        else if (name == "fail") {
            // Parsed into a local so that a malformed fault is not added to the list. A repeated
            // fail option adds another fault, whereas a repeated seed replaces the earlier one.
            Fault f;
            ok = ParseFault(value, f);
            if (ok) out.faults.push_back(f);
        } else if (name == "buttons") ok = ParseButtons(value, out.buttons);
        else if (name == "doc") { ok = !value.empty(); out.doc = std::string(value); }
        else if (name == "docdpi") ok = ParseDpi(value, out.docDpi);
        else if (name == "film") { ok = !value.empty(); out.film = std::string(value); }
        else if (name == "filmdpi") ok = ParseDpi(value, out.filmDpi);
        else if (name == "ir") { ok = !value.empty(); out.ir = std::string(value); }
        else if (name == "filmdensity") ok = ParseDensity(value, out.filmDensity);
        else if (name == "dust") {
            ok = ParseUnsigned(value, 10, 1000, v);
            out.dust = static_cast<int>(v);
        }
        else {
            error = "unknown option '" + std::string(name) + "'";
            return false;
        }
        if (!ok) {
            error = "malformed option '" + std::string(item) + "'";
            return false;
        }
    }
    // Decided after the loop so that the order of the options does not matter: seed=5 alone gives
    // noise seed 5, and noiseseed=9 keeps 9 whether it stands before or after seed=5.
    if (!noiseSeedGiven) out.noiseSeed = out.seed;
    // Must come last, as the key includes the final noise seed. After a failed parse the key stays
    // empty.
    out.machineKey = MachineKey(out);
    return true;
}

}  // namespace xtr::sim
