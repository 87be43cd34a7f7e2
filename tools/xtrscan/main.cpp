// xtrscan: drives the scanner library from the command line, through its
// exported functions only. `xtrscan --help` lists the commands; each command
// has its own --help.
//
// Exit status: 0 success, 1 the scanner or the output failed, 2 a usage
// error (one line naming it).
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "dust_clean.h"
#include "image_writer.h"
#include "interrupt.h"
#include "progress.h"
#include "truth.h"
#include "xtrb5152.h"

namespace xtrscan {
namespace {

// ---- command line -------------------------------------------------------------

struct UsageError {
    std::string message;
};

struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<std::string> valueOptions;  // options that take a value
    std::vector<std::string> flags;
};

const char* const kDeviceHelp =
    "  --device PATH      sim, sim:OPTIONS, usb, usb:VVVV:PPPP or usb:BUS:ADDR (default sim)\n";

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"list", "list", "Lists the virtual scanner and every supported scanner on USB.\n", {}, {}},
        {"info", "info [--device PATH]",
         "Shows the scanner's identity, link, transparency unit, sources, resolutions,\n"
         "areas, film frames and the calibration state of each source.\n",
         {"--device"},
         {}},
        {"calibrate", "calibrate [--device PATH] [--source S] [--resolution DPI] [--quiet]",
         "Calibrates a source: reflective at one resolution, or at 1200, 2400 and 4800\n"
         "dpi when none is given; film; infrared.\n"
         "  --source S         reflective (default), film or infrared\n"
         "  --resolution DPI   the reflective resolution to calibrate for\n",
         {"--device", "--source", "--resolution"},
         {"--quiet", "-q"}},
        {"scan", "scan [options] --output FILE",
         "Scans to a PNG (.png), TIFF (.tif, .tiff) or PNM (.pnm, .pgm, .ppm, .pbm) file.\n"
         "  --source S         reflective (default), film, infrared, or rgbi (film in colour\n"
         "                     and infrared over the same window: a 16-bit RGB+IR TIFF)\n"
         "  --resolution DPI   one of the scanner's resolutions (default 300)\n"
         "  --mode M           color (default), gray or lineart\n"
         "  --depth 8|16       bits per channel (default 8)\n"
         "  --threshold N      line art: the level 0..255 below which a pixel is black (128)\n"
         "  -l MM -t MM        left and top of the area in millimetres (default 0)\n"
         "  -x MM -y MM        width and length of the area (default: to the end)\n"
         "  --area L,T,W,H[mm|in]  the area in one go (millimetres by default)\n"
         "  --frame N          film: frame N of the holder's frame list\n"
         "  --holder H         film holder: 35mm (default), slide or 120\n"
         "  --batch            film: every frame of the holder, one file each (FILE-frameNN)\n"
         "  --gamma G          tone curve exponent (default 1: the identity)\n"
         "  --clean            film in colour or rgbi: scans infrared too and removes dust\n"
         "                     and scratches (what blocks infrared) from the colour\n"
         "  --recalibrate      calibrate even when a calibration exists\n"
         "  --truth FILE       virtual scanner: also write what a perfect scanner delivers\n"
         "                     (with --clean: the film as it lies under the dust)\n"
         "  --output FILE, -o  the image file (replaced only when the scan succeeds)\n"
         "  --quiet, -q        print nothing but errors\n"
         "Areas are relative to the source's area: the glass for reflective scans, the\n"
         "film opening of the transparency unit for film.\n",
         {"--device", "--source", "--resolution", "--mode", "--depth", "--threshold", "-l", "-t",
          "-x", "-y", "--area", "--frame", "--holder", "--gamma", "--truth", "--output", "-o"},
         {"--batch", "--recalibrate", "--clean", "--quiet", "-q"}},
        {"preview", "preview [--device PATH] [--source S] [--output FILE]",
         "A fast 75 dpi colour scan of the whole area of the source (default preview.png).\n",
         {"--device", "--source", "--output", "-o", "--truth"},
         {"--quiet", "-q"}},
        {"buttons", "buttons [--device PATH] [--count N] [--timeout SECONDS]",
         "Waits for button presses and prints each one as it is released.\n"
         "  --count N          presses to wait for (default 1; 0 waits until the timeout)\n"
         "  --timeout SECONDS  give up after this long (default 60; 0 waits forever)\n",
         {"--device", "--count", "--timeout"},
         {}},
        {"lamp", "lamp on|off|status [--device PATH] [--source S]",
         "on: lights the source's lamp and waits until it is warm; off: switches the lamps\n"
         "off; status: the lamp detection's answer (which lamp is selected).\n",
         {"--device", "--source"},
         {}},
        {"test", "test [--device PATH]",
         "The self-test: opens the scanner, finds the start position, runs the carriage\n"
         "test and checks the transparency unit.\n",
         {"--device"},
         {}},
    };
    return commands;
}

void MainUsage(FILE* out) {
    std::fprintf(out, "usage: xtrscan COMMAND [options]   (xtrscan COMMAND --help for more)\n");
    for (const Command& c : Commands()) std::fprintf(out, "       xtrscan %s\n", c.synopsis);
}

struct Args {
    const Command* command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    bool help = false;

    bool Has(const std::string& k) const { return values.count(k) > 0; }
    bool Flag(const std::string& a, const std::string& b = "") const {
        return flags.count(a) > 0 || (!b.empty() && flags.count(b) > 0);
    }
    std::string Value(const std::string& k, const std::string& def = "") const {
        auto it = values.find(k);
        return it == values.end() ? def : it->second;
    }
};

Args ParseArgs(const Command& command, int argc, char** argv, int first) {
    Args args;
    args.command = &command;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            args.positional.push_back(arg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const auto& vo = command.valueOptions;
        const auto& fo = command.flags;
        if (std::find(vo.begin(), vo.end(), arg) != vo.end()) {
            if (!inlineValue) {
                if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
                value = argv[++i];
            }
            args.values[arg] = value;
        } else if (std::find(fo.begin(), fo.end(), arg) != fo.end() && !inlineValue) {
            args.flags[arg] = true;
        } else {
            throw UsageError{"unknown option '" + arg + "' (see xtrscan " + command.name +
                             " --help)"};
        }
    }
    return args;
}

long ParseInt(const std::string& option, const std::string& text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw UsageError{option + " wants a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + text + "'"};
    return v;
}

double ParseNumber(const std::string& option, const std::string& text, double lo, double hi) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
        char range[96];
        std::snprintf(range, sizeof range, " wants a number from %g to %g, not '", lo, hi);
        throw UsageError{option + range + text + "'"};
    }
    return v;
}

// ---- sources and areas ----------------------------------------------------------

enum class ScanSource { Reflective, Film, Infrared, Rgbi };

ScanSource ParseSource(const std::string& text, bool allowRgbi) {
    if (text == "reflective") return ScanSource::Reflective;
    if (text == "film") return ScanSource::Film;
    if (text == "infrared") return ScanSource::Infrared;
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

constexpr double kUnitsPerMm = 4800.0 / 25.4;

double ToMm(uint32_t units) { return units / kUnitsPerMm; }

std::string Mm(const Area& a) {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f x %.1f mm at (%.1f, %.1f)", ToMm(a.width),
                  ToMm(a.length), ToMm(a.left), ToMm(a.top));
    return text;
}

// ---- the session ----------------------------------------------------------------

// Holds the open scanner; closes it (and ends a scan) on every way out.
class Session {
public:
    explicit Session(Progress& progress) : progress_(progress) {}
    ~Session() { Close(); }
    bool Open(const std::string& device) {
        // Which profile drives the scanner, on every run: a profile file
        // that was passed over says so here.
        progress_.Note("profile: " + ProfileInUse());
        progress_.Stage("opening the scanner");
        open_ = true;
        return FindScannerEx(0, device.c_str()) != 0;
    }
    void Close() {
        if (scanning_) StopScanEx(0, 0);
        scanning_ = false;
        if (open_) TerminateScanner(0);
        open_ = false;
    }
    void Scanning(bool on) { scanning_ = on; }

private:
    Progress& progress_;
    bool open_ = false;
    bool scanning_ = false;
};

struct DeviceError {
    std::string message;
};

// A status that comes from the profile names the profile file it was read
// from, so that a user sees which file to fix.
[[noreturn]] void ThrowDevice(const std::string& what) {
    const uint16_t status = LastStatus();
    std::string message = what + ": " + StatusWords(status);
    if (IsProfileStatus(status)) message += "; profile: " + ProfileInUse();
    throw DeviceError{message};
}

void OpenAndInitialize(Session& session, const std::string& device, Progress& progress) {
    if (!session.Open(device)) ThrowDevice("cannot open the scanner '" + device + "'");
    CheckInterrupted();
    progress.Stage("finding the start position");
    if (!InitializeScanner(0) && LastStatus() != XTR_STATUS_NOT_AVAILABLE)
        ThrowDevice("initialization failed");
    CheckInterrupted();
}

// ---- scanning -------------------------------------------------------------------

struct ScanRequest {
    ScanSource source = ScanSource::Reflective;
    uint32_t dpi = 300;
    std::string mode = "color";
    uint32_t depth = 8;
    uint32_t threshold = 128;
    double gamma = 1.0;
    Area area;  // absolute, in the source's window coordinates
    std::string output;
    std::string truth;
    bool recalibrate = false;
    bool clean = false;  // film: remove dust and scratches with the infrared
};

uint32_t BitsOf(const ScanRequest& r, Source source) {
    if (source == Source::Infrared) return 8;  // the scanner's infrared is 8-bit
    if (r.mode == "lineart") return 1;
    if (r.mode == "gray") return r.depth == 16 ? 16 : 8;
    return r.depth == 16 ? 48 : 24;
}

std::vector<uint16_t> ToneCurve(const ScanRequest& r, uint32_t bits) {
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        double v = i;
        if (r.gamma != 1.0) v = 65535.0 * std::pow(i / 65535.0, 1.0 / r.gamma);
        curve[i] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
    }
    if (bits == 1) {
        // Line art is thresholded in the scanner after the curve: a step
        // places the threshold where the user asked.
        const uint32_t step = r.threshold * 257u;
        for (auto& v : curve) v = v >= step ? 65535 : 0;
    }
    return curve;
}

ScanParameter ParameterFor(const ScanRequest& r, Source source, uint32_t bits) {
    ScanParameter p{};
    p.xResolution = static_cast<uint16_t>(r.dpi);
    p.yResolution = static_cast<uint16_t>(r.dpi);
    p.left = static_cast<uint16_t>(r.area.left);
    p.top = static_cast<uint16_t>(r.area.top);
    p.width = static_cast<uint16_t>(r.area.width);
    p.length = static_cast<uint16_t>(r.area.length);
    p.sourceKind = source == Source::Reflective ? 0 : 1;
    p.bitsPerPixel = static_cast<uint8_t>(bits);
    return p;
}

struct ScanTotals {
    uint64_t bytes = 0;
    double seconds = 0;
};

// One pass of the scanner: lights and warms the lamp, sets the area,
// calibrates when needed, and hands every line to `sink`.
template <typename Sink>
void ScanPass(const ScanRequest& r, Source source, uint32_t bits, Progress& progress,
              Session& session, uint32_t& width, uint32_t& lines, Sink&& sink,
              const std::function<void(uint32_t, uint32_t)>& ready) {
    bool warmed = false;
    if (!WarmLamp(source, progress, &warmed)) ThrowDevice(std::string("the ") + SourceName(source) +
                                                          " lamp did not light");
    const ScanParameter p = ParameterFor(r, source, bits);
    if (!SetScanParameter(0, &p)) ThrowDevice("the scan area was refused");
    bool available = true;
    std::string error;
    // A stored calibration holds for the lamp it was made with. A lamp that
    // had to warm up now (it was off, had cooled, or another lamp was lit)
    // settles at another brightness than the one that calibration saw: its
    // levels would be off by the difference, and clip when the lamp is the
    // brighter one. So the scan calibrates again for it. A lamp found warm
    // at once has stayed lit and steady since its own warm-up, which any
    // calibration made since followed.
    const bool relit = warmed && source != Source::Infrared;
    if (!EnsureCalibration(source, p, r.recalibrate || relit, progress, available, error,
                           r.recalibrate ? "recalibrating " : "the lamp was warmed up: recalibrating "))
        throw DeviceError{error};
    CheckInterrupted();
    static bool noted = false;
    if (!available && !noted) {
        noted = true;
        progress.Note("note: this library cannot calibrate yet; the scan is uncalibrated");
    }
    const std::vector<uint16_t> curve = ToneCurve(r, bits);
    if (!SetGamma(0, curve.data(), 0, 0) && LastStatus() != XTR_STATUS_NOT_AVAILABLE)
        ThrowDevice("the tone curve was refused");
    XtrDataStatus status{};
    if (!GetDataStatus(0, &status) || status.lineSize == 0 || status.lines == 0)
        ThrowDevice("the scanner reports no lines for this area");
    width = static_cast<uint32_t>(uint64_t{status.lineSize} * 8 / bits);
    lines = status.lines;
    ready(width, lines);

    progress.Stage(std::string("scanning ") + SourceName(source) + " " + std::to_string(width) +
                   " x " + std::to_string(lines) + " at " + std::to_string(r.dpi) + " dpi");
    if (!StartScanEx(0, 0)) ThrowDevice("the scan did not start");
    session.Scanning(true);
    // About 1 MB per request, whole lines.
    const uint32_t block = std::max<uint32_t>(1, (1u << 20) / status.lineSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(block) * status.lineSize);
    for (uint32_t done = 0; done < lines;) {
        const uint32_t n = std::min(block, lines - done);
        CheckInterrupted();
        if (!ReadScan(0, 0, buffer.data(), n * status.lineSize)) ThrowDevice("reading the scan failed");
        for (uint32_t i = 0; i < n; ++i) sink(&buffer[static_cast<size_t>(i) * status.lineSize]);
        done += n;
        progress.Count(done, lines, "lines");
    }
    session.Scanning(false);
    if (!StopScanEx(0, 0)) ThrowDevice("ending the scan failed");
}

std::string HumanSize(uint64_t bytes) {
    char text[32];
    if (bytes >= 10u << 20) {
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1048576.0);
    } else if (bytes >= 1u << 20) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1024.0);
    }
    return text;
}

std::string Describe(uint32_t channels, uint32_t sampleBits) {
    if (sampleBits == 1) return "line art";
    std::string s = std::to_string(sampleBits) + "-bit ";
    return s + (channels == 4 ? "RGB+infrared" : channels == 3 ? "colour" : "grey");
}

// Reads `count` lines of `lineBytes` from line `first` of a scratch file.
void ReadScratch(FILE* file, uint32_t first, uint32_t count, size_t lineBytes,
                 std::vector<uint8_t>& out) {
    out.resize(count * lineBytes);
    if (fseeko(file, static_cast<off_t>(first) * static_cast<off_t>(lineBytes), SEEK_SET) != 0 ||
        std::fread(out.data(), 1, out.size(), file) != out.size())
        throw DeviceError{"reading the scratch file failed"};
}

// Film in colour (48 bits) and then infrared over the same window, each
// into a scratch file; then, band by band, the colour cleaned of dust with
// the infrared (--clean) and written as RGB+infrared (rgbi) or as colour.
// The scanner delivers infrared as 8-bit samples; the RGBI file carries
// them widened to 16 bits.
template <typename Open, typename Write>
void ScanFilmTwice(const ScanRequest& r, Progress& progress, Session& session, uint32_t& width,
                   uint32_t& lines, Open&& open, Write&& write) {
    std::unique_ptr<FILE, int (*)(FILE*)> colourFile(std::tmpfile(), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> irFile(std::tmpfile(), std::fclose);
    if (!colourFile || !irFile) throw DeviceError{"cannot create the scratch files for the passes"};
    auto saver = [](FILE* file, const uint32_t& bytesPerLine) {
        return [file, &bytesPerLine](const uint8_t* line) {
            if (std::fwrite(line, 1, bytesPerLine, file) != bytesPerLine)
                throw DeviceError{"writing the scratch file failed"};
        };
    };
    ScanRequest colour = r;
    colour.mode = "color";
    colour.depth = 16;
    uint32_t colourWidth = 0, colourLines = 0, colourBytes = 0, irBytes = 0;
    ScanPass(colour, Source::Film, 48, progress, session, colourWidth, colourLines,
             saver(colourFile.get(), colourBytes),
             [&](uint32_t w, uint32_t) { colourBytes = w * 6; });
    ScanPass(colour, Source::Infrared, 8, progress, session, width, lines, saver(irFile.get(), irBytes),
             [&](uint32_t w, uint32_t l) {
                 if (w != colourWidth || l != colourLines)
                     throw DeviceError{"the infrared pass does not match the colour pass (" +
                                       std::to_string(w) + " x " + std::to_string(l) + ")"};
                 irBytes = w;
             });
    if (std::fflush(colourFile.get()) != 0 || std::fflush(irFile.get()) != 0)
        throw DeviceError{"writing the scratch files failed"};

    const bool rgbi = r.source == ScanSource::Rgbi;
    const uint32_t outBits = rgbi ? 16 : r.depth;
    open(width, lines, rgbi ? 4u : 3u, outBits);
    const DustCleanSettings settings = DustCleanSettingsFor(r.dpi);
    const uint32_t margin = r.clean ? static_cast<uint32_t>(DustCleanMargin(settings)) : 0;
    const uint32_t band = std::max<uint32_t>(256, 2 * margin);
    progress.Stage(r.clean ? "removing dust and scratches" : "joining colour and infrared");
    std::vector<uint8_t> colourBytesIn, irBytesIn;
    std::vector<uint16_t> rgb, ir;
    std::vector<uint8_t> line(static_cast<size_t>(width) * (rgbi ? 8 : 3 * outBits / 8));
    size_t defects = 0;
    for (uint32_t b0 = 0; b0 < lines; b0 += band) {
        CheckInterrupted();
        const uint32_t b1 = std::min(lines, b0 + band);
        const uint32_t a0 = b0 > margin ? b0 - margin : 0;
        const uint32_t a1 = std::min(lines, b1 + margin);
        ReadScratch(colourFile.get(), a0, a1 - a0, colourBytes, colourBytesIn);
        ReadScratch(irFile.get(), a0, a1 - a0, irBytes, irBytesIn);
        const size_t pixels = static_cast<size_t>(width) * (a1 - a0);
        rgb.resize(pixels * 3);
        ir.resize(pixels);
        for (size_t i = 0; i < pixels * 3; ++i)
            rgb[i] = static_cast<uint16_t>(colourBytesIn[2 * i] | colourBytesIn[2 * i + 1] << 8);
        for (size_t i = 0; i < pixels; ++i) ir[i] = static_cast<uint16_t>(irBytesIn[i] * 257u);
        if (r.clean) {
            // Defects found in the margins are counted with their own band.
            std::vector<uint8_t> mask;
            CleanDust(width, a1 - a0, rgb.data(), ir.data(), settings, &mask);
            defects += static_cast<size_t>(
                std::count(mask.begin() + static_cast<ptrdiff_t>(size_t{b0 - a0} * width),
                           mask.begin() + static_cast<ptrdiff_t>(size_t{b1 - a0} * width), 1));
        }
        for (uint32_t y = b0; y < b1; ++y) {
            const size_t row = static_cast<size_t>(y - a0) * width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint16_t* px = &rgb[(row + x) * 3];
                if (rgbi || outBits == 16) {
                    uint8_t* o = &line[x * (rgbi ? 8u : 6u)];
                    for (int c = 0; c < 3; ++c) {
                        o[2 * c] = static_cast<uint8_t>(px[c] & 0xFF);
                        o[2 * c + 1] = static_cast<uint8_t>(px[c] >> 8);
                    }
                    if (rgbi) {
                        o[6] = static_cast<uint8_t>(ir[row + x] & 0xFF);
                        o[7] = static_cast<uint8_t>(ir[row + x] >> 8);
                    }
                } else {
                    for (int c = 0; c < 3; ++c)
                        line[x * 3u + c] = static_cast<uint8_t>((px[c] * 255u + 32767u) / 65535u);
                }
            }
            write(line.data());
        }
        progress.Count(b1, lines, "lines");
    }
    if (r.clean)
        progress.Note("found " + std::to_string(defects) + " pixels under dust or scratches and filled them");
}

// The directory part of `path` ("." when it has none).
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether two names reach the same file: the same file when both exist,
// else the same name in the same directory.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (stat(DirectoryOf(a).c_str(), &sa) != 0 || stat(DirectoryOf(b).c_str(), &sb) != 0) return a == b;
    const auto base = [](const std::string& p) {
        const size_t slash = p.find_last_of('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && base(a) == base(b);
}

// The output `path` can be written: its directory takes a new file, and a
// file already there is one the user may replace (a read-only file is
// kept, not replaced behind the user's back).
void CheckWritable(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw DeviceError{"cannot write " + path + ": " + dir + " is not a directory"};
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw DeviceError{"cannot write " + path + ": " + dir + ": " + std::strerror(errno)};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw DeviceError{"cannot write " + path + ": it is a directory"};
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0)
            throw DeviceError{"cannot write " + path + ": the file is read-only"};
    }
}

// Scans one image to r.output. Throws DeviceError or UsageError.
void ScanToFile(const ScanRequest& r, Progress& progress, Session& session) {
    const auto start = std::chrono::steady_clock::now();
    ImageFormat format;
    if (!FormatForPath(r.output, format))
        throw UsageError{"--output wants a .png, .tif, .tiff or .pnm file, not '" + r.output + "'"};
    OutputFile out;
    std::unique_ptr<ImageWriter> writer;
    ImageSpec spec;
    std::string error;
    auto open = [&](uint32_t width, uint32_t lines, uint32_t channels, uint32_t sampleBits) {
        spec = ImageSpec{width, lines, channels, sampleBits, r.dpi};
        if (!out.Create(r.output, error)) throw DeviceError{error};
        writer = OpenImageWriter(out.File(), format, spec, error);
        if (!writer) throw DeviceError{r.output + ": " + error};
    };
    auto write = [&](const uint8_t* line) {
        if (!writer->WriteLine(line)) throw DeviceError{r.output + ": " + writer->Error()};
    };

    uint32_t width = 0, lines = 0;
    if (r.source == ScanSource::Rgbi || r.clean) {
        ScanFilmTwice(r, progress, session, width, lines, open, write);
    } else {
        const Source source = LampSource(r.source);
        const uint32_t bits = BitsOf(r, source);
        const uint32_t channels = bits >= 24 ? 3 : 1;
        const uint32_t sampleBits = bits == 1 ? 1 : (bits == 16 || bits == 48 ? 16 : 8);
        ScanPass(r, source, bits, progress, session, width, lines, write,
                 [&](uint32_t w, uint32_t l) { open(w, l, channels, sampleBits); });
    }
    CheckInterrupted();
    progress.Stage("finishing " + r.output);
    if (!writer->Finish()) throw DeviceError{r.output + ": " + writer->Error()};
    if (!out.Commit(error)) throw DeviceError{error};
    progress.End();
    struct stat st {};
    const uint64_t size = stat(r.output.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %u x %u pixels, %s, %u dpi, %s, %.1f s\n", r.output.c_str(), spec.width,
                spec.height, Describe(spec.channels, spec.sampleBits).c_str(), r.dpi,
                HumanSize(size).c_str(), seconds);
    std::fflush(stdout);
}

void WriteTruthFor(const ScanRequest& r, const std::string& device) {
    const Source source = LampSource(r.source);
    const uint32_t bits = BitsOf(r, source);
    TruthWindow window{SourceName(source), r.dpi, bits, r.area.left, r.area.top, r.area.width,
                       r.area.length, r.clean};
    std::string error;
    if (!WriteTruth(device, window, r.truth, error)) throw DeviceError{"truth: " + error};
    std::printf("%s: the truth of the same area\n", r.truth.c_str());
}

std::string FrameName(const std::string& output, size_t frame) {
    const size_t dot = output.find_last_of('.');
    const size_t slash = output.find_last_of('/');
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-frame%02zu", frame);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return output + suffix;
    return output.substr(0, dot) + suffix + output.substr(dot);
}

// Parses the area options against the source's area (relative to it) and
// returns it in window coordinates.
Area AreaFrom(const Args& a, const Area& whole) {
    double mm[4] = {0, 0, -1, -1};  // left, top, width, length; -1: to the end
    const double wholeMm[2] = {ToMm(whole.width), ToMm(whole.length)};
    if (a.Has("--area")) {
        std::string text = a.Value("--area");
        double scale = 1.0;
        if (text.size() > 2 && text.compare(text.size() - 2, 2, "in") == 0) {
            scale = 25.4;
            text.resize(text.size() - 2);
        } else if (text.size() > 2 && text.compare(text.size() - 2, 2, "mm") == 0) {
            text.resize(text.size() - 2);
        }
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const size_t comma = text.find(',', at);
            if ((i < 3) != (comma != std::string::npos))
                throw UsageError{"--area wants LEFT,TOP,WIDTH,LENGTH with mm or in, not '" +
                                 a.Value("--area") + "'"};
            mm[i] = ParseNumber("--area", text.substr(at, comma - at), 0, 1000) * scale;
            at = comma + 1;
        }
    }
    const char* names[4] = {"-l", "-t", "-x", "-y"};
    for (int i = 0; i < 4; ++i) {
        if (a.Has(names[i])) mm[i] = ParseNumber(names[i], a.Value(names[i]), 0, 1000);
    }
    for (int i = 0; i < 2; ++i) {
        if (mm[i] >= wholeMm[i])
            throw UsageError{std::string("the area starts outside the source's area (") +
                             Mm(whole) + ")"};
        if (mm[i + 2] < 0) mm[i + 2] = wholeMm[i] - mm[i];
        if (mm[i] + mm[i + 2] > wholeMm[i] + 0.05)
            throw UsageError{std::string("the area reaches outside the source's area (") +
                             Mm(whole) + ")"};
    }
    Area area;
    area.left = whole.left + static_cast<uint32_t>(std::lround(mm[0] * kUnitsPerMm));
    area.top = whole.top + static_cast<uint32_t>(std::lround(mm[1] * kUnitsPerMm));
    area.width = std::min<uint32_t>(static_cast<uint32_t>(std::lround(mm[2] * kUnitsPerMm)),
                                    whole.left + whole.width - area.left);
    area.length = std::min<uint32_t>(static_cast<uint32_t>(std::lround(mm[3] * kUnitsPerMm)),
                                     whole.top + whole.length - area.top);
    // The scanner needs at least 64 units each way.
    if (area.width < 64 || area.length < 64)
        throw UsageError{"the area is too small: at least 0.4 mm each way"};
    return area;
}

int RunScan(const Args& a, bool preview) {
    Capabilities caps;
    if (!ReadCapabilities(caps)) throw DeviceError{"the library's capability list is unreadable"};
    ScanRequest r;
    r.source = ParseSource(a.Value("--source", "reflective"), !preview);
    r.dpi = preview ? caps.resolutions.front() : 300;
    if (a.Has("--resolution")) {
        r.dpi = static_cast<uint32_t>(ParseInt("--resolution", a.Value("--resolution"), 1, 65535));
        if (std::find(caps.resolutions.begin(), caps.resolutions.end(), r.dpi) ==
            caps.resolutions.end()) {
            std::string list;
            for (uint32_t d : caps.resolutions) list += (list.empty() ? "" : ", ") + std::to_string(d);
            throw UsageError{"--resolution " + a.Value("--resolution") +
                             " is not one of the scanner's resolutions: " + list};
        }
    }
    r.mode = a.Value("--mode", r.source == ScanSource::Infrared ? "gray" : "color");
    if (r.mode != "color" && r.mode != "gray" && r.mode != "lineart")
        throw UsageError{"--mode wants color, gray or lineart, not '" + r.mode + "'"};
    if (r.source == ScanSource::Infrared && r.mode != "gray")
        throw UsageError{"infrared scans are grey: use --mode gray"};
    if (r.source == ScanSource::Infrared && a.Has("--depth") && a.Value("--depth") != "8")
        throw UsageError{"infrared scans are 8-bit (--depth 8)"};
    r.depth = a.Has("--depth") ? static_cast<uint32_t>(ParseInt("--depth", a.Value("--depth"), 8, 16))
                               : (r.source == ScanSource::Rgbi ? 16 : 8);
    if (r.depth != 8 && r.depth != 16) throw UsageError{"--depth wants 8 or 16"};
    if (r.source == ScanSource::Rgbi && r.depth != 16)
        throw UsageError{"rgbi scans are 16 bits per channel"};
    if (a.Has("--threshold")) {
        if (r.mode != "lineart") throw UsageError{"--threshold belongs to --mode lineart"};
        r.threshold = static_cast<uint32_t>(ParseInt("--threshold", a.Value("--threshold"), 0, 255));
    }
    if (a.Has("--gamma")) r.gamma = ParseNumber("--gamma", a.Value("--gamma"), 0.1, 10.0);
    r.recalibrate = a.Flag("--recalibrate");
    r.clean = a.Flag("--clean");
    if (r.clean && ((r.source != ScanSource::Film && r.source != ScanSource::Rgbi) || r.mode != "color"))
        throw UsageError{"--clean works on colour film: --source film or rgbi, --mode color"};
    r.truth = a.Value("--truth");
    r.output = a.Value("--output", a.Value("-o", preview ? "preview.png" : ""));
    if (r.output.empty()) throw UsageError{"scan needs --output FILE"};
    ImageFormat format;
    if (!FormatForPath(r.output, format))
        throw UsageError{"--output wants a .png, .tif, .tiff or .pnm file, not '" + r.output + "'"};
    if (r.source == ScanSource::Rgbi && format != ImageFormat::Tiff)
        throw UsageError{"rgbi scans need a TIFF file (.tif)"};
    if (!r.truth.empty() && r.source == ScanSource::Rgbi)
        throw UsageError{"--truth is not offered for rgbi scans"};

    const bool film = r.source != ScanSource::Reflective;
    if (film && caps.filmAreas.empty()) throw UsageError{"this scanner has no film area"};
    const Area whole = film ? caps.filmAreas.front() : caps.reflective;

    // Which frames: none (the area), one, or all of the holder's list.
    std::vector<Area> frames;
    const bool frameGiven = a.Has("--frame") || a.Flag("--batch");
    if (frameGiven) {
        if (!film) throw UsageError{"--frame and --batch are for film scans"};
        if (a.Has("--area") || a.Has("-l") || a.Has("-t") || a.Has("-x") || a.Has("-y"))
            throw UsageError{"give either an area or --frame/--batch, not both"};
        const std::string holder = a.Value("--holder", "35mm");
        size_t list = 3;
        for (size_t i = 0; i < 3; ++i)
            if (holder == HolderName(i)) list = i;
        if (list == 3 || caps.frameLists[list].empty())
            throw UsageError{"--holder wants 35mm, slide or 120, not '" + holder + "'"};
        const auto& all = caps.frameLists[list];
        if (a.Flag("--batch")) {
            if (a.Has("--frame")) throw UsageError{"give either --frame or --batch"};
            frames = all;
        } else {
            const long n = ParseInt("--frame", a.Value("--frame"), 1, static_cast<long>(all.size()));
            frames.push_back(all[static_cast<size_t>(n - 1)]);
        }
    } else if (a.Has("--holder")) {
        throw UsageError{"--holder goes with --frame or --batch"};
    }
    if (frames.empty()) r.area = AreaFrom(a, whole);

    // Every file the run will write is checked before the scanner moves: a
    // failure found after the warm-up, the calibration or the whole scan
    // would waste them.
    if (!r.truth.empty() && SameFile(r.truth, r.output))
        throw UsageError{"--truth names the output file '" + r.output + "'"};
    for (size_t i = 0; i < std::max<size_t>(frames.size(), 1); ++i) {
        const bool batch = a.Flag("--batch");
        CheckWritable(batch ? FrameName(r.output, i + 1) : r.output);
        if (!r.truth.empty()) CheckWritable(batch ? FrameName(r.truth, i + 1) : r.truth);
    }

    const std::string device = a.Value("--device", "sim");
    Progress progress(a.Flag("--quiet", "-q"), Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, device, progress);
    if (frames.empty()) {
        ScanToFile(r, progress, session);
        session.Close();
        if (!r.truth.empty()) WriteTruthFor(r, device);
        return 0;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        ScanRequest one = r;
        one.area = frames[i];
        if (a.Flag("--batch")) {
            one.output = FrameName(r.output, i + 1);
            if (!r.truth.empty()) one.truth = FrameName(r.truth, i + 1);
        }
        ScanToFile(one, progress, session);
        if (!one.truth.empty()) WriteTruthFor(one, device);
    }
    return 0;
}

// ---- the other commands ---------------------------------------------------------

int RunList(const Args&) {
    std::printf("sim            virtual scanner (built into the library; options: see README)\n");
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        std::fprintf(stderr, "xtrscan list: USB is not available here\n");
        return 0;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    int found = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
        const bool supported = (d.idVendor == 0x05E3 && d.idProduct == 0x018A) ||
                               (d.idVendor == 0x5152 && d.idProduct == 0x4800);
        if (!supported) continue;
        const unsigned bus = libusb_get_bus_number(list[i]);
        const unsigned address = libusb_get_device_address(list[i]);
        std::printf("usb:%03u:%03u    film scanner %04x:%04x on bus %u, address %u\n", bus, address,
                    d.idVendor, d.idProduct, bus, address);
        ++found;
    }
    // An empty list is allocated too and must be freed.
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(context);
    if (found == 0) std::printf("(no supported scanner on USB)\n");
    return 0;
}

int RunInfo(const Args& a) {
    const std::string device = a.Value("--device", "sim");
    Progress progress(true, false);
    Session session(progress);
    if (!session.Open(device)) ThrowDevice("cannot open the scanner '" + device + "'");
    Capabilities caps;
    if (!ReadCapabilities(caps)) throw DeviceError{"the capability list is unreadable"};
    std::printf("device          %s\n", device.c_str());
    std::printf("scanner         %s %s, version %s, sensor %s\n", caps.vendor.c_str(),
                caps.product.c_str(), caps.version.c_str(), caps.sensor.c_str());
    std::printf("link            %s\n", caps.link.c_str());
    uint8_t tpu = 0;
    const bool tpuKnown = GetTPUMode(0, &tpu) != 0;
    std::printf("film unit       %s\n",
                !tpuKnown ? ("unknown: " + StatusWords(LastStatus())).c_str()
                          : (tpu ? "attached" : "not attached"));
    std::printf("sources         reflective%s\n", tpu ? ", film, infrared, rgbi" : "");
    std::string list;
    for (uint32_t d : caps.resolutions) list += (list.empty() ? "" : ", ") + std::to_string(d);
    std::printf("resolutions     %s dpi\n", list.c_str());
    std::printf("bit depths      colour 24/48, grey 8/16, line art 1\n");
    std::printf("reflective area %s\n", Mm(caps.reflective).c_str());
    for (size_t i = 0; i < caps.filmAreas.size(); ++i)
        std::printf("film area %zu     %s\n", i + 1, Mm(caps.filmAreas[i]).c_str());
    for (size_t l = 0; l < caps.frameLists.size(); ++l) {
        if (caps.frameLists[l].empty()) continue;
        const Area& f = caps.frameLists[l].front();
        std::printf("holder %-8s %zu frames of %.1f x %.1f mm\n", HolderName(l),
                    caps.frameLists[l].size(), ToMm(f.width), ToMm(f.length));
    }
    // The calibration state answers for the lamp last named to SetLamp and
    // the resolution of the last scan parameter: name each in turn.
    if (!InitializeScanner(0) && LastStatus() != XTR_STATUS_NOT_AVAILABLE) {
        std::printf("calibration     unknown: %s\n", StatusWords(LastStatus()).c_str());
        return 0;
    }
    struct Probe {
        Source source;
        uint16_t dpi;
        const char* name;
    };
    const Probe probes[] = {{Source::Reflective, 1200, "reflective up to 1200 dpi"},
                            {Source::Reflective, 2400, "reflective 2400 dpi"},
                            {Source::Reflective, 4800, "reflective 4800 dpi"},
                            {Source::Film, 4800, "film"},
                            {Source::Infrared, 2400, "infrared"}};
    for (const Probe& probe : probes) {
        if (probe.source != Source::Reflective && !tpu) continue;
        SetLamp(0, LampOf(probe.source));  // names the lamp; its answer is the warm-up's
        ScanParameter p{};
        p.xResolution = p.yResolution = probe.dpi;
        const Area& area = probe.source == Source::Reflective ? caps.reflective : caps.filmAreas[0];
        p.left = static_cast<uint16_t>(area.left);
        p.top = static_cast<uint16_t>(area.top);
        p.width = p.length = 4800;
        p.sourceKind = probe.source == Source::Reflective ? 0 : 1;
        p.bitsPerPixel = probe.source == Source::Infrared ? 8 : 24;
        uint8_t state = 2;
        const char* text = "unknown";
        if (SetScanParameter(0, &p)) {
            if (GetCalibrationStatus(0, &state)) {
                text = state == 0 ? "calibrated" : "not calibrated";
            } else if (LastStatus() == XTR_STATUS_NOT_AVAILABLE) {
                text = "not offered by this library";
            }
        }
        std::printf("calibration     %-26s %s\n", probe.name, text);
    }
    SetLamp(0, 0);
    StopScanEx(0, 0);  // returns the carriage if a warm-up moved it
    return 0;
}

int RunCalibrate(const Args& a) {
    const Source source = LampSource(ParseSource(a.Value("--source", "reflective"), false));
    Capabilities caps;
    if (!ReadCapabilities(caps)) throw DeviceError{"the capability list is unreadable"};
    uint32_t dpi = 0;
    if (a.Has("--resolution")) {
        if (source != Source::Reflective)
            throw UsageError{"--resolution applies to reflective calibration only"};
        dpi = static_cast<uint32_t>(ParseInt("--resolution", a.Value("--resolution"), 1, 65535));
        if (std::find(caps.resolutions.begin(), caps.resolutions.end(), dpi) == caps.resolutions.end())
            throw UsageError{"--resolution " + a.Value("--resolution") +
                             " is not one of the scanner's resolutions"};
    }
    Progress progress(a.Flag("--quiet", "-q"), Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, a.Value("--device", "sim"), progress);
    if (!WarmLamp(source, progress))
        ThrowDevice(std::string("the ") + SourceName(source) + " lamp did not light");
    uint8_t type = 0, kind = 3;
    std::string what;
    if (source == Source::Reflective && dpi == 0) {
        kind = 2;  // all three reflective sets
        what = "reflective at 1200, 2400 and 4800 dpi";
    } else if (source == Source::Reflective) {
        // Kind 3 calibrates at the parameter's resolution rounded up to 600.
        ScanParameter p{};
        p.xResolution = p.yResolution = static_cast<uint16_t>(dpi);
        p.width = p.length = 4800;
        p.bitsPerPixel = 24;
        if (!SetScanParameter(0, &p)) ThrowDevice("setting the resolution failed");
        what = "reflective at " + std::to_string((dpi + 599) / 600 * 600) + " dpi";
    } else {
        type = source == Source::Film ? 1 : 2;
        what = source == Source::Film ? "film" : "infrared";
    }
    CheckInterrupted();
    progress.Stage("calibrating " + what);
    if (!DoCalibration(0, type, kind, 0)) {
        if (LastStatus() == XTR_STATUS_CALIBRATION_NOT_STORED)
            throw DeviceError{"calibration failed: " + StatusWords(LastStatus()) + "; " + CacheTrouble()};
        ThrowDevice("calibration failed");
    }
    progress.End();
    std::printf("calibrated %s\n", what.c_str());
    return 0;
}

int RunButtons(const Args& a) {
    const long count = a.Has("--count") ? ParseInt("--count", a.Value("--count"), 0, 1000000) : 1;
    const double timeout =
        a.Has("--timeout") ? ParseNumber("--timeout", a.Value("--timeout"), 0, 1e6) : 60.0;
    if (count == 0 && timeout == 0)
        throw UsageError{"--count 0 with --timeout 0 would wait forever"};
    Progress progress(true, false);
    Session session(progress);
    const std::string device = a.Value("--device", "sim");
    if (!session.Open(device)) ThrowDevice("cannot open the scanner '" + device + "'");
    XtrButtonCapability caps{};
    InitialButton(0, &caps);
    std::fprintf(stderr, "waiting for button presses (%u buttons)\n", caps.buttonCount);
    const auto start = std::chrono::steady_clock::now();
    long seen = 0;
    while (count == 0 || seen < count) {
        XtrButtonRecord record{};
        ReadPushButton(0, &record);
        if (LastStatus() == 0x9B97) ThrowDevice("reading the buttons failed");
        if (record.event == 0x80 && record.mask != 0) {
            const int button = __builtin_ctz(record.mask) + 1;
            std::printf("button %d\n", button);
            std::fflush(stdout);
            ++seen;
            continue;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (timeout > 0 && elapsed >= timeout) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (count > 0 && seen < count) {
        std::fprintf(stderr, "xtrscan buttons: no button pressed within %g s\n", timeout);
        return 1;
    }
    return 0;
}

int RunLamp(const Args& a) {
    if (a.positional.size() != 1 ||
        (a.positional[0] != "on" && a.positional[0] != "off" && a.positional[0] != "status"))
        throw UsageError{"lamp wants on, off or status"};
    const std::string what = a.positional[0];
    if (what != "on" && a.Has("--source")) throw UsageError{"--source goes with lamp on"};
    const Source source = LampSource(ParseSource(a.Value("--source", "reflective"), false));
    Progress progress(false, Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, a.Value("--device", "sim"), progress);
    if (what == "on") {
        if (!WarmLamp(source, progress))
            ThrowDevice(std::string("the ") + SourceName(source) + " lamp did not light");
        progress.End();
        std::printf("%s lamp on and warm\n", SourceName(source));
    } else if (what == "off") {
        if (!SetLamp(0, 0) && (LastStatus() >> 8) != 0xA4) ThrowDevice("switching the lamps off failed");
        StopScanEx(0, 0);
        progress.End();
        std::printf("lamps off\n");
    } else {
        progress.Stage("detecting the lamp");
        SetLamp(0, 0xFF);
        const uint16_t s = LastStatus();
        progress.End();
        if (s == 0xA600) {
            std::printf("reflective lamp selected\n");
        } else if (s == 0xA700) {
            std::printf("film lamp selected\n");
        } else {
            ThrowDevice("the lamp detection failed");
        }
    }
    return 0;
}

int RunTest(const Args& a) {
    Progress progress(false, Progress::StderrIsTerminal());
    Session session(progress);
    OpenAndInitialize(session, a.Value("--device", "sim"), progress);
    progress.End();
    std::printf("start position   found\n");
    progress.Stage("testing the carriage");
    if (!TestScanner(0, 4, 0, 0, 0)) ThrowDevice("carriage test failed");
    progress.End();
    std::printf("carriage         moves and returns home\n");
    uint8_t tpu = 0;
    if (!GetTPUMode(0, &tpu)) ThrowDevice("film unit sense failed");
    std::printf("film unit        %s\n", tpu ? "attached" : "not attached");
    std::printf("self-test passed\n");
    return 0;
}

int Dispatch(int argc, char** argv) {
    if (argc < 2) {
        MainUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        MainUsage(stdout);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& c : Commands())
        if (name == c.name) command = &c;
    if (!command) {
        std::fprintf(stderr, "xtrscan: unknown command '%s' (see xtrscan --help)\n", name.c_str());
        return 2;
    }
    InstallInterruptHandlers();
    try {
        const Args args = ParseArgs(*command, argc, argv, 2);
        if (args.help) {
            std::printf("usage: xtrscan %s\n%s%s", command->synopsis, command->help,
                        name == "list" ? "" : kDeviceHelp);
            return 0;
        }
        if (name != "lamp" && !args.positional.empty())
            throw UsageError{"unexpected argument '" + args.positional[0] + "'"};
        if (name == "list") return RunList(args);
        if (name == "info") return RunInfo(args);
        if (name == "calibrate") return RunCalibrate(args);
        if (name == "scan") return RunScan(args, false);
        if (name == "preview") return RunScan(args, true);
        if (name == "buttons") return RunButtons(args);
        if (name == "lamp") return RunLamp(args);
        return RunTest(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "xtrscan %s: %s\n", name.c_str(), e.message.c_str());
        return 2;
    } catch (const DeviceError& e) {
        // A signal that cut a step short ends the process as the signal
        // does; the clean-up has run.
        if (InterruptSignal() == 0) {
            std::fprintf(stderr, "xtrscan %s: %s\n", name.c_str(), e.message.c_str());
            return 1;
        }
    } catch (const Interrupted&) {
    }
    std::fprintf(stderr, "xtrscan %s: interrupted by %s; the scanner is at rest and no partial file is left\n",
                 name.c_str(), InterruptSignal() == SIGINT ? "SIGINT" : "SIGTERM");
    EndByInterruptSignal();
    return 1;
}

}  // namespace
}  // namespace xtrscan

int main(int argc, char** argv) { return xtrscan::Dispatch(argc, argv); }
