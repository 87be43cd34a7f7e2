/*
 * Keeps a simulated unit's state in a small text file in the temporary directory, one file name
 * per machine key. Saving formats the state as ten lines in a fixed order and replaces the file;
 * loading reads it back and accepts it only if every line parses and is in range. FormatUnitState
 * and ParseUnitState mirror each other line for line, so a change to one needs the same change in
 * the other.
 */
#include "sim/unit_state.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/paths.h"
#include "platform/private_file.h"
#include "sim/motor.h"

namespace xtr::sim {
namespace {

// Compared exactly on load, so changing this text makes existing files unreadable, as a change of
// layout should.
constexpr const char* kMagic = "xtr-sim-unit 1";
// A state file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxFileBytes = 16384;

// The result names the file, so it must stay the same between runs; other constants would orphan
// existing files. Reading bytes as unsigned char keeps those above 127 from being sign-extended on
// some platforms.
uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

bool ToInt(const std::string& word, int64_t low, int64_t high, int64_t& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    // strtoll signals overflow through errno, which it doesn't clear on success. The end check
    // rejects trailing characters such as "12x".
    errno = 0;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool ToFraction(const std::string& word, double& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // The explicit finiteness test is needed because NaN would pass both range comparisons.
    if (end == nullptr || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 1.0) return false;
    out = v;
    return true;
}

}  // namespace

// Uses the system clock because its readings can be compared between processes. It can be set
// back, so a difference between two readings may be negative.
int64_t WallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string UnitStatePath(const std::string& machineKey) {
    // A line break in the key would add lines to the file and break its fixed layout. The empty
    // path makes both saving and loading fail.
    if (!OneLine(machineKey)) return {};
    const std::string directory = platform::TempDirectory();
    if (directory.empty()) return {};
    char name[64];
    std::snprintf(name, sizeof name, "sim-unit-%016llx.state", static_cast<unsigned long long>(Fnv1a(machineKey)));
    // The name is appended without a separator, so the directory must already end in one.
    return directory + name;
}

std::string FormatUnitState(const std::string& machineKey, const UnitState& s) {
    std::string text = std::string(kMagic) + "\nkey " + machineKey + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "wall %lld\n", static_cast<long long>(s.wallUs));
    text += line;
    for (int i = 0; i < 3; ++i) {
        // Warmth is stored to nine decimals, so finer differences are lost in a round trip. A
        // value outside 0..1 would be written but refused on load.
        std::snprintf(line, sizeof line, "lamp %d %d %.9f\n", i, s.lamps[i].on ? 1 : 0, s.lamps[i].warmth);
        text += line;
    }
    std::snprintf(line, sizeof line, "carriage %lld\nregs %u %u %u\ntimer %llu %d\nend\n",
                  static_cast<long long>(s.carriageQ), s.lampControl, s.outputControl, s.outputLines,
                  static_cast<unsigned long long>(s.timerIdleUs), s.timerFired ? 1 : 0);
    text += line;
    return text;
}

bool ParseUnitState(const std::string& text, const std::string& machineKey, UnitState& out) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // getline also returns an unterminated last line, so the final newline is checked separately
    // to catch a file cut short just before it.
    if (text.empty() || text.back() != '\n' || lines.size() != 10) return false;
    // Two keys can hash to the same file name; comparing the full key keeps one machine from
    // loading another's state.
    if (lines[0] != kMagic || lines[1] != "key " + machineKey || lines[9] != "end") return false;
    // Fields are collected here and copied to `out` only at the end, so a rejected file leaves the
    // caller's state unchanged.
    UnitState s;
    int64_t v = 0;
    auto w = Words(lines[2]);
    if (w.size() != 2 || w[0] != "wall" || !ToInt(w[1], INT64_MIN, INT64_MAX, v)) return false;
    s.wallUs = v;
    for (int i = 0; i < 3; ++i) {
        w = Words(lines[3 + i]);
        int64_t on = 0;
        if (w.size() != 4 || w[0] != "lamp" || w[1] != std::to_string(i) || !ToInt(w[2], 0, 1, on) ||
            !ToFraction(w[3], s.lamps[i].warmth))
            return false;
        s.lamps[i].on = on != 0;
    }
    w = Words(lines[6]);
    // Both ends of the carriage's travel are accepted; a position beyond them rejects the whole
    // file rather than being clamped.
    if (w.size() != 2 || w[0] != "carriage" || !ToInt(w[1], 0, kCarriageTravelUnits * kQuarter, v)) return false;
    s.carriageQ = v;
    w = Words(lines[7]);
    int64_t r[3] = {};
    if (w.size() != 4 || w[0] != "regs" || !ToInt(w[1], 0, 255, r[0]) || !ToInt(w[2], 0, 255, r[1]) ||
        !ToInt(w[3], 0, 255, r[2]))
        return false;
    s.lampControl = static_cast<uint8_t>(r[0]);
    s.outputControl = static_cast<uint8_t>(r[1]);
    s.outputLines = static_cast<uint8_t>(r[2]);
    w = Words(lines[8]);
    int64_t fired = 0;
    // ToInt works in signed 64 bits, so INT64_MAX is the largest idle time that can be read back.
    if (w.size() != 3 || w[0] != "timer" || !ToInt(w[1], 0, INT64_MAX, v) || !ToInt(w[2], 0, 1, fired)) return false;
    s.timerIdleUs = static_cast<uint64_t>(v);
    s.timerFired = fired != 0;
    out = s;
    return true;
}

bool SaveUnitState(const std::string& machineKey, const UnitState& state) {
    const std::string path = UnitStatePath(machineKey);
    if (path.empty()) return false;
    const std::string text = FormatUnitState(machineKey, state);
    return platform::ReplaceFilePrivately(path, text.data(), text.size());
}

bool LoadUnitState(const std::string& machineKey, UnitState& out) {
    const std::string path = UnitStatePath(machineKey);
    if (path.empty()) return false;
    std::string text;
    if (!platform::ReadWholeFile(path.c_str(), text, kMaxFileBytes)) return false;
    return ParseUnitState(text, machineKey, out);
}

}  // namespace xtr::sim
