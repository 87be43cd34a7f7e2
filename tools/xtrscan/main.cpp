// xtrscan: drives the scanner library from the command line.
//
//   xtrscan info [--device PATH]
//   xtrscan scan [--device PATH] [--source reflective|film|infrared]
//                [--dpi N] [--bits 1|8|16|24|48]
//                [--window LEFT,TOP,WIDTH,LENGTH] [--out FILE.png|FILE.tif]
//
// Window values are in 1/4800 inch. Progress goes to standard error.
// Exit status: 0 success, 1 a library call failed, 2 bad command line,
// 3 the output file could not be written.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image_writer.h"
#include "truth.h"
#include "xtrb5152.h"

namespace {

struct Options {
    std::string command;
    std::string device = "sim";
    std::string source = "reflective";
    uint32_t dpi = 150;
    uint32_t bits = 24;
    uint32_t window[4] = {0, 0, 0, 0};  // 0 width: the default window
    bool windowGiven = false;
    std::string out = "scan.png";
    std::string truth;  // also write the virtual scanner's truth here
    bool quiet = false;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: xtrscan info [--device PATH]\n"
                 "       xtrscan scan [--device PATH] [--source reflective|film|infrared]\n"
                 "                    [--dpi N] [--bits 1|8|16|24|48]\n"
                 "                    [--window LEFT,TOP,WIDTH,LENGTH] [--out FILE]\n"
                 "                    [--truth FILE] [--quiet]\n"
                 "  --device PATH   sim, sim:OPTIONS, usb, usb:VVVV:PPPP or usb:BUS:ADDR "
                 "(default sim)\n"
                 "  --dpi N         75, 100, 150, 300, 600, 1200, 2400 or 4800 (default 150)\n"
                 "  --window        in 1/4800 inch (default: a 4 x 3 inch area at the origin,\n"
                 "                  or the first film frame for film and infrared)\n"
                 "  --out FILE      .png or .tif/.tiff (default scan.png)\n"
                 "  --truth FILE    also write what a perfect scanner would deliver for the\n"
                 "                  same window (virtual scanner only)\n");
}

uint16_t LastStatus() {
    uint16_t status = 0;
    GetScannerStatus(0, &status);
    return status;
}

bool ParseUnsigned(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool ParseWindow(const std::string& text, uint32_t (&window)[4]) {
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos
                                                                             : comma - at);
        if (!ParseUnsigned(part.c_str(), window[i]) || window[i] > 0xFFFF) return false;
        if (i < 3 && comma == std::string::npos) return false;
        at = comma + 1;
    }
    return true;
}

bool ParseArguments(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--device" && hasValue) {
            o.device = argv[++i];
        } else if (arg == "--source" && hasValue) {
            o.source = argv[++i];
            if (o.source != "reflective" && o.source != "film" && o.source != "infrared") {
                std::fprintf(stderr, "xtrscan: unknown source '%s'\n", o.source.c_str());
                return false;
            }
        } else if (arg == "--dpi" && hasValue) {
            if (!ParseUnsigned(argv[++i], o.dpi)) return false;
        } else if (arg == "--bits" && hasValue) {
            if (!ParseUnsigned(argv[++i], o.bits)) return false;
            if (o.bits != 1 && o.bits != 8 && o.bits != 16 && o.bits != 24 && o.bits != 48) {
                std::fprintf(stderr, "xtrscan: bits must be 1, 8, 16, 24 or 48\n");
                return false;
            }
        } else if (arg == "--window" && hasValue) {
            if (!ParseWindow(argv[++i], o.window)) {
                std::fprintf(stderr, "xtrscan: --window wants LEFT,TOP,WIDTH,LENGTH\n");
                return false;
            }
            o.windowGiven = true;
        } else if (arg == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (arg == "--truth" && hasValue) {
            o.truth = argv[++i];
        } else {
            std::fprintf(stderr, "xtrscan: unknown argument '%s'\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// Reports a failed library call and closes the scanner.
int Failed(const char* what) {
    std::fprintf(stderr, "\nxtrscan: %s failed (status 0x%04X)\n", what, LastStatus());
    StopScanEx(0, 0);
    TerminateScanner(0);
    return 1;
}

bool NotAvailable() { return LastStatus() == XTR_STATUS_NOT_AVAILABLE; }

int RunInfo(const Options& options) {
    if (!FindScannerEx(0, options.device.c_str())) {
        std::fprintf(stderr, "xtrscan: cannot open scanner '%s' (status 0x%04X)\n",
                     options.device.c_str(), LastStatus());
        TerminateScanner(0);
        return 1;
    }
    std::printf("device        %s\n", options.device.c_str());
    std::printf("status        0x%04X\n", LastStatus());
    uint8_t tpu = 0;
    if (GetTPUMode(0, &tpu))
        std::printf("film unit     %s\n", tpu ? "attached" : "not attached");
    else
        std::printf("film unit     unknown (status 0x%04X)\n", LastStatus());
    uint8_t adf = 0;
    if (GetADFMode(0, &adf)) std::printf("feeder        %s\n", adf ? "yes" : "none");
    uint16_t size = 0;
    if (GetScannerAbilitySize(0, &size) && size > 0) {
        std::vector<uint8_t> list(size);
        if (GetScannerAbilityXp(0, list.data())) {
            // Items 1 to 5 are NUL-padded strings: vendor, product, version,
            // sensor, link.
            static const char* const names[] = {"vendor", "product", "version", "sensor", "link"};
            size_t at = 0;
            while (at + 8 <= list.size()) {
                const unsigned id = list[at] | list[at + 1] << 8;
                const unsigned type = list[at + 2] | list[at + 3] << 8;
                const unsigned len = list[at + 4] | list[at + 5] << 8;
                at += 8;
                if (id == 0xFFFF || type == 0) break;
                if (type == 1) continue;
                if (at + len > list.size()) break;
                if (id >= 1 && id <= 5) {
                    std::string text(reinterpret_cast<const char*>(&list[at]), len);
                    text.resize(std::strlen(text.c_str()));
                    std::printf("%-13s %s\n", names[id - 1], text.c_str());
                }
                at += len;
            }
        }
    }
    TerminateScanner(0);
    return 0;
}

void Progress(const Options& o, const char* what, uint32_t done, uint32_t total) {
    if (o.quiet) return;
    if (total == 0) {
        std::fprintf(stderr, "\r%-40s", what);
    } else {
        std::fprintf(stderr, "\r%-24s %3u%% (%u/%u)", what,
                     static_cast<unsigned>(100.0 * done / total), done, total);
    }
    std::fflush(stderr);
}

int RunScan(const Options& o) {
    const bool film = o.source != "reflective";
    const uint8_t lamp = o.source == "reflective" ? 1 : (o.source == "film" ? 4 : 8);
    const uint32_t bits = o.source == "infrared" ? 8 : o.bits;

    ScanParameter p{};
    p.xResolution = static_cast<uint16_t>(o.dpi);
    p.yResolution = static_cast<uint16_t>(o.dpi);
    if (o.windowGiven) {
        p.left = static_cast<uint16_t>(o.window[0]);
        p.top = static_cast<uint16_t>(o.window[1]);
        p.width = static_cast<uint16_t>(o.window[2]);
        p.length = static_cast<uint16_t>(o.window[3]);
    } else if (film) {
        // The first film area of the capability list.
        p.left = 13824;
        p.top = 5280;
        p.width = 13168;
        p.length = 19200;
    } else {
        p.width = 4 * 4800;
        p.length = 3 * 4800;
    }
    p.sourceKind = film ? 1 : 0;
    p.bitsPerPixel = static_cast<uint8_t>(bits);

    Progress(o, "opening scanner", 0, 0);
    if (!FindScannerEx(0, o.device.c_str())) return Failed("opening the scanner");
    Progress(o, "finding start position", 0, 0);
    if (!InitializeScanner(0) && !NotAvailable()) return Failed("initialisation");

    // Warm the lamp: SetLamp answers 0xA4nn while it warms.
    bool lampOn = false;
    for (int pass = 0; pass < 1000; ++pass) {
        if (SetLamp(0, lamp)) {
            lampOn = true;
            break;
        }
        const uint16_t s = LastStatus();
        if (s == XTR_STATUS_NOT_AVAILABLE) break;
        if ((s >> 8) != 0xA4) return Failed("lamp warm-up");
        char what[40];
        std::snprintf(what, sizeof what, "warming lamp (pass %u)", s & 0xFF);
        Progress(o, what, 0, 0);
    }
    if (!lampOn) LampControl1(lamp, 0, 0, 1);  // a library without SetLamp

    uint8_t calibration = 0;
    if (!GetCalibrationStatus(0, &calibration) && !NotAvailable()) {
        Progress(o, "calibrating", 0, 0);
        if (!DoCalibration(0, 0, 0, 0) && !NotAvailable()) return Failed("calibration");
    }

    if (!SetScanParameter(0, &p)) return Failed("setting the scan window");
    std::vector<uint16_t> identity(65536);
    for (uint32_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint16_t>(i);
    if (!SetGamma(0, identity.data(), 0, 0) && !NotAvailable()) return Failed("setting gamma");

    XtrDataStatus status{};
    if (!GetDataStatus(0, &status) || status.lineSize == 0 || status.lines == 0)
        return Failed("asking the line size");
    const uint32_t width = static_cast<uint32_t>(static_cast<uint64_t>(status.lineSize) * 8 / bits);

    std::string error;
    auto writer = xtrscan::OpenImageWriter(o.out, xtrscan::FormatForPath(o.out), width,
                                           status.lines, bits, o.dpi, error);
    if (!writer) {
        std::fprintf(stderr, "xtrscan: %s\n", error.c_str());
        TerminateScanner(0);
        return 3;
    }

    Progress(o, "starting scan", 0, 0);
    if (!StartScanEx(0, 0)) return Failed("starting the scan");
    const uint32_t block = std::max<uint32_t>(1, (1u << 20) / status.lineSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(block) * status.lineSize);
    for (uint32_t done = 0; done < status.lines;) {
        const uint32_t n = std::min(block, status.lines - done);
        if (!ReadScan(0, 0, buffer.data(), n * status.lineSize)) return Failed("reading lines");
        for (uint32_t i = 0; i < n; ++i) {
            if (!writer->WriteLine(&buffer[static_cast<size_t>(i) * status.lineSize])) {
                std::fprintf(stderr, "\nxtrscan: %s\n", writer->Error().c_str());
                StopScanEx(0, 0);
                TerminateScanner(0);
                return 3;
            }
        }
        done += n;
        Progress(o, "scanning", done, status.lines);
    }
    if (!StopScanEx(0, 0)) return Failed("stopping the scan");
    TerminateScanner(0);
    if (!writer->Finish()) {
        std::fprintf(stderr, "\nxtrscan: %s\n", writer->Error().c_str());
        return 3;
    }
    if (!o.quiet) std::fprintf(stderr, "\n");
    std::printf("%s: %u x %u pixels, %u bits per pixel, %u dpi\n", o.out.c_str(), width,
                status.lines, bits, o.dpi);
    if (!o.truth.empty()) {
        xtrscan::TruthWindow window{o.source, o.dpi, bits, p.left, p.top, p.width, p.length};
        // The window as the caller gave it (75 dpi requests keep their size).
        if (!xtrscan::WriteTruth(o.device, window, o.truth, error)) {
            std::fprintf(stderr, "xtrscan: truth: %s\n", error.c_str());
            return 3;
        }
        std::printf("%s: truth of the same window\n", o.truth.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    if (options.command == "info") return RunInfo(options);
    if (options.command == "scan") return RunScan(options);
    if (options.command == "help" || options.command == "--help") {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "xtrscan: unknown command '%s'\n", options.command.c_str());
    Usage(stderr);
    return 2;
}
