#include "device.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

#include "interrupt.h"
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

std::string ProfileInUse() {
    // The library's rule: XTRB5152.ini in the current directory when it is
    // a regular file of at most 1 MiB that belongs to the user (or the
    // administrator) and that neither its group nor others may write, else
    // the profile built into it.
    constexpr const char* kName = "XTRB5152.ini";
    std::string directory;
    if (char* cwd = getcwd(nullptr, 0)) {
        directory = cwd;
        std::free(cwd);
    }
    const std::string path = directory.empty() ? kName : directory + "/" + kName;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "the built-in profile (no " + path + ")";
    if (!S_ISREG(st.st_mode)) return "the built-in profile (" + path + " is not a regular file)";
    if (st.st_size > (1 << 20)) return "the built-in profile (" + path + " is larger than 1 MiB)";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "the built-in profile (" + path + " is ignored: it belongs to another user)";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the built-in profile (" + path + " is ignored: others may write it)";
    return path;
}

namespace {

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
    caps.frameLists.resize(3);
    size_t at = 0;
    while (at + 8 <= list.size()) {
        const unsigned id = U16(&list[at]);
        const unsigned type = U16(&list[at + 2]);
        const unsigned len = U16(&list[at + 4]);
        at += 8;
        if (id == 0xFFFF || type == 0) break;
        if (type == 1) continue;  // the value is in the header
        if (at + len > list.size()) return false;
        const uint8_t* data = &list[at];
        auto text = [&] {
            std::string s(reinterpret_cast<const char*>(data), len);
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
                if (x == y && x > 0) caps.resolutions.push_back(x);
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
            for (unsigned i = 0; i + 8 <= len; i += 8)
                caps.frameLists[(id - 20) / 2].push_back(AreaAt(data + i));
            break;
        default: break;
        }
        at += len;
    }
    std::sort(caps.resolutions.begin(), caps.resolutions.end());
    caps.resolutions.erase(std::unique(caps.resolutions.begin(), caps.resolutions.end()),
                           caps.resolutions.end());
    return caps.reflective.width > 0 && !caps.resolutions.empty();
}

bool WarmLamp(Source source, Progress& progress, bool* warmed) {
    const std::string stage = std::string("warming the ") + SourceName(source) + " lamp";
    if (warmed) *warmed = false;
    progress.Stage(stage);
    // The warm-up is a sequence of SetLamp calls; each one answers 0xA4nn
    // (pass n) until the lamp is bright and stable. A bound keeps a device
    // that never settles from holding the front end forever.
    for (int pass = 0; pass < 5000; ++pass) {
        CheckInterrupted();
        if (SetLamp(0, LampOf(source))) return true;
        const uint16_t s = LastStatus();
        if (s == XTR_STATUS_MOTOR_RUNNING) {
            // The carriage is still on its way home after the previous scan:
            // wait for it rather than fail the job, then warm up again.
            if (!WaitForCarriage(progress, LampOf(source))) return false;
            progress.Stage(stage);
            continue;
        }
        if ((s >> 8) != 0xA4) return false;
        if (s != 0xA464) {
            // 0xA400 switches, 0xA401 is the first sample; a lamp that was
            // warm already is steady on the second. More passes: it warmed.
            if (warmed && (s & 0xFF) >= 2) *warmed = true;
            progress.Detail("pass " + std::to_string(s & 0xFF));
        }
    }
    return false;
}

bool WaitForCarriage(Progress& progress, uint8_t lamp) {
    using Clock = std::chrono::steady_clock;
    progress.Stage("waiting for the carriage to return");
    // The longest move the carriage makes, from the far end home, takes a
    // few seconds; the library's own motor waits give up after 30 s.
    const auto start = Clock::now();
    const auto limit = std::chrono::seconds(30);
    while (Clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", waited);
        progress.Detail(text);
        // Asking again is the only way to learn: SetLamp answers 0x9601
        // without touching anything while the motor runs, and otherwise does
        // what the caller was about to do anyway.
        if (SetLamp(0, lamp) || LastStatus() != XTR_STATUS_MOTOR_RUNNING) return true;
    }
    return false;
}

std::string CacheDirectory() {
    // The library's private directory: $TMPDIR (when absolute, else /tmp)
    // and "xtrb5152-<uid>".
    const char* base = std::getenv("TMPDIR");
    std::string path = (base != nullptr && base[0] == '/') ? base : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += '/';
    return path + "xtrb5152-" + std::to_string(geteuid()) + "/";
}

std::string CacheTrouble() {
    const std::string dir = CacheDirectory();
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return "the cache directory " + dir + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "the cache directory " + dir + " is not a directory";
    if (st.st_uid != geteuid()) return "the cache directory " + dir + " belongs to another user";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "the cache directory " + dir + " is not writable: " + std::strerror(errno);
    for (const char* name : {"XTR5152A.shd", "XTR5152B.shd", "XTR5152C.shd", "XTR5152D.shd", "XTR5152E.shd"}) {
        if (lstat((dir + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return dir + name + " is a directory, not a calibration file";
    }
    struct statvfs fs {};
    // The largest calibration file is about half a megabyte.
    if (statvfs(dir.c_str(), &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize < (1u << 20))
        return "the file system of " + dir + " is full";
    return "the calibration files in " + dir + " cannot be written";
}

bool EnsureCalibration(Source source, const ScanParameter& parameter, bool force,
                       Progress& progress, bool& available, std::string& error, const char* why) {
    available = true;
    uint8_t state = 2;
    const XTR_BOOL known = GetCalibrationStatus(0, &state);
    if (!known && LastStatus() == XTR_STATUS_NOT_AVAILABLE) {
        available = false;
        return true;
    }
    if (known && state == 0 && !force) return true;
    // Calibrate what this scan needs: the reflective set of its resolution
    // (kind 3 rounds it up to a multiple of 600), or the film or infrared set.
    const uint8_t type = source == Source::Reflective ? 0 : (source == Source::Film ? 1 : 2);
    const unsigned dpi = source == Source::Reflective
                             ? (parameter.xResolution + 599u) / 600u * 600u
                             : (source == Source::Film ? 4800u : 2400u);
    const bool missing = !(known && state == 0);
    progress.Stage(std::string(missing ? "no calibration yet: calibrating " : why) +
                   SourceName(source) + " at " + std::to_string(dpi) + " dpi");
    if (!DoCalibration(0, type, 3, 0)) {
        const uint16_t s = LastStatus();
        if (s == XTR_STATUS_NOT_AVAILABLE) {
            available = false;
            return true;
        }
        error = "calibration failed: " + StatusWords(s);
        if (s == XTR_STATUS_CALIBRATION_NOT_STORED) error += "; " + CacheTrouble();
        return false;
    }
    // Infrared above 2400 dpi reads the whole sensor and takes its table
    // from the film calibration too: make that one when it is missing.
    if (source == Source::Infrared && (!GetCalibrationStatus(0, &state) || state != 0)) {
        progress.Stage("calibrating film at 4800 dpi (infrared above 2400 dpi uses it)");
        if (!DoCalibration(0, 1, 3, 0)) {
            error = "calibration failed: " + StatusWords(LastStatus());
            return false;
        }
    }
    // The calibration leaves its own mode behind: apply the scan's again.
    if (!SetScanParameter(0, &parameter)) {
        error = "setting the scan area failed: " + StatusWords(LastStatus());
        return false;
    }
    return true;
}

}  // namespace xtrscan
