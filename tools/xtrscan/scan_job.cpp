/*
 * Carries one scan request from the lamp to the finished image file. ScanToFile chooses the route
 * (colour and infrared film passes, a negative, a job of several passes, or one plain pass) and
 * gives each the same two callbacks: open, which creates the file once the size is known, and
 * write, which appends a line. ScanPass holds the device's sequence of lamp, gains, window,
 * calibration, tone curve and reading, and reports the size before it delivers the first line. The
 * output is committed only after the last line is written and the writer has finished.
 */
#include "scan_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dust_clean.h"
#include "exposure.h"
#include "image_writer.h"
#include "interrupt.h"
#include "library_files.h"
#include "negative_scan.h"
#include "pass_job.h"
#include "truth.h"
#include "xtrb5152_status.h"

namespace xtrscan {

// Bits per pixel, not per sample: 48 is three 16-bit samples. Infrared is tested first because its
// 8 bits hold whatever mode and depth the request names. A depth other than 16 counts as 8.
uint32_t BitsOf(const ScanRequest& r, Source source) {
    if (source == Source::Infrared) return 8;  // the scanner's infrared is 8-bit
    if (r.mode == "lineart") return 1;
    if (r.mode == "gray") return r.depth == 16 ? 16 : 8;
    return r.depth == 16 ? 48 : 24;
}

OutputEncoding EncodingOf(const ScanRequest& r, uint32_t sampleBits) {
    return ChooseEncoding(sampleBits, r.linear, r.gamma);
}

// Decides who applies the file's encoding. For 8-bit samples the scanner does it with this curve;
// 16-bit samples get the identity and are encoded in software afterwards, so encoding them here as
// well would apply it twice.
std::vector<uint16_t> ToneCurve(const ScanRequest& r, uint32_t bits) {
    if (bits == 8 || bits == 24) return ScannerCurve(EncodingOf(r, 8));
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i);
    if (bits == 1) {
        // Line art is thresholded in the scanner after the curve: a step
        // places the threshold where the user asked.
        const uint32_t step = r.threshold * 257u;
        // A threshold of 128 gives a step of 32896. Without gamma, inputs from 32896 up become
        // white; with gamma 2.0 the curve lifts the mid-tones first, so the switch falls near
        // input 16500.
        for (uint32_t i = 0; i < 65536; ++i) {
            double v = i;
            if (r.gamma > 0 && r.gamma != 1.0) v = 65535.0 * std::pow(i / 65535.0, 1.0 / r.gamma);
            curve[i] = std::lround(v) >= step ? 65535 : 0;
        }
    }
    return curve;
}

ScanParameter ParameterFor(const ScanRequest& r, Source source, uint32_t bits) {
    ScanParameter p = WindowParameter(r.area, r.dpi, source, bits);
    // A yDpi of 0 means the request has no separate vertical resolution, and the window keeps the
    // one WindowParameter gave it.
    if (r.yDpi != 0) p.yResolution = static_cast<uint16_t>(r.yDpi);
    return p;
}

namespace {

// "300" or "4800x9600".
std::string DpiText(const ScanRequest& r) {
    std::string text = std::to_string(r.dpi);
    if (r.yDpi != 0 && r.yDpi != r.dpi) text += "x" + std::to_string(r.yDpi);
    return text;
}

}  // namespace

// Calls `ready` once, with `width` and `lines` already set, and then `sink` once per line from the
// top. The pointer given to `sink` leads into a buffer that the next request overwrites, so a sink
// that needs the line later must copy it. Either callback may throw to abandon the pass.
void ScanPass(const ScanRequest& r, Source source, uint32_t bits, Progress& progress,
              Session& session, uint32_t& width, uint32_t& lines,
              const std::function<void(const uint8_t*)>& sink,
              const std::function<void(uint32_t, uint32_t)>& ready) {
    bool warmed = false;
    if (!WarmLamp(source, progress, &warmed, FrontEndPace())) ThrowDevice(std::string("the ") + SourceName(source) +
                                                          " lamp did not light");
    ScanParameter p = ParameterFor(r, source, bits);
    FilmGains gains;
    for (int c = 0; c < 3; ++c) {
        gains.g[c] = r.filmGains[c];
        gains.afe[c] = r.afeScale[c];
        gains.afeBase[c] = r.afeBase[c];
    }
    if (!SetFilmGainsFor(gains, p))
        ThrowDevice("the film gains were refused");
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
    // Infrared calibrates anew only when the request asks for it, not because its lamp was warmed.
    // When both reasons hold, the message names the request.
    if (!EnsureCalibration(source, p, r.recalibrate || relit, progress, available, error,
                           r.recalibrate ? "recalibrating " : "the lamp was warmed up: recalibrating ",
                           &CacheTrouble))
        throw DeviceError{error};
    CheckInterrupted();
    // Static, so a job of several passes shows the note once per run of the program and not once
    // per pass.
    static bool noted = false;
    if (!available && !noted) {
        noted = true;
        progress.Note("note: this library cannot calibrate yet; the scan is uncalibrated");
    }
    const std::vector<uint16_t> curve = ToneCurve(r, bits);
    // A library without this function is tolerated and the scan goes on without the curve; any
    // other failure ends the pass.
    if (!SetGamma(0, curve.data(), 0, 0) && LastStatus() != XTR_STATUS_NOT_AVAILABLE)
        ThrowDevice("the tone curve was refused");
    XtrDataStatus status{};
    // Both zeros must be refused here: lineSize divides the block size further down, and zero
    // lines would open an empty image.
    if (!GetDataStatus(0, &status) || status.lineSize == 0 || status.lines == 0)
        ThrowDevice("the scanner reports no lines for this area");
    // Derived from the bytes the device reports: 15300 bytes at 48 bits are 2550 pixels. In line
    // art the width is thus a multiple of 8, as a line fills whole bytes. The 64-bit product
    // cannot overflow.
    width = static_cast<uint32_t>(uint64_t{status.lineSize} * 8 / bits);
    lines = status.lines;
    ready(width, lines);

    progress.Stage(std::string("scanning ") + SourceName(source) + " " + std::to_string(width) +
                   " x " + std::to_string(lines) + " at " + DpiText(r) + " dpi");
    if (!StartScanEx(0, 0)) ThrowDevice("the scan did not start");
    // Set only once the scan has started and cleared just before it is stopped. An exception from
    // the loop below leaves it set, so the session still knows of a scan in progress.
    session.Scanning(true);
    // About 1 MB per request, whole lines.
    const uint32_t block = std::max<uint32_t>(1, (1u << 20) / status.lineSize);
    // With 15300 bytes per line a request holds 68 lines. A line longer than 1 MB still gets a
    // request of its own, because the block is at least one line.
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

namespace {

// Units are powers of 1024. From 10 MB up the decimal is dropped; below 1 MB the size is in kB, so
// an empty file reads "0 kB".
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

std::string Describe(uint32_t channels, uint32_t sampleBits, const OutputEncoding& encoding) {
    if (sampleBits == 1) return "line art";
    std::string s = std::to_string(sampleBits) + "-bit ";
    s += channels == 4 ? "RGB+infrared" : channels == 3 ? "colour" : "grey";
    return s + " " + EncodingName(encoding);
}

// Reads `count` lines of `lineBytes` from line `first` of a scratch file.
void ReadScratch(FILE* file, uint32_t first, uint32_t count, size_t lineBytes,
                 std::vector<uint8_t>& out) {
    out.resize(count * lineBytes);
    // Both factors are widened before the product, since a long film scan can pass 4 GB. C also
    // wants a flush or a seek between writing a stream and reading it. A short read counts as a
    // failure, so stale bytes don't reach the image.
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
    // Closing a tmpfile also deletes it, so an exception anywhere below leaves no scratch files
    // behind.
    std::unique_ptr<FILE, int (*)(FILE*)> colourFile(std::tmpfile(), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> irFile(std::tmpfile(), std::fclose);
    if (!colourFile || !irFile) throw DeviceError{"cannot create the scratch files for the passes"};
    // bytesPerLine is taken by reference because it is still 0 when the sink is built; the pass's
    // ready callback fills it in before the first line. A copy would stay 0, and each fwrite of 0
    // bytes would pass for success.
    auto saver = [](FILE* file, const uint32_t& bytesPerLine) {
        return [file, &bytesPerLine](const uint8_t* line) {
            if (std::fwrite(line, 1, bytesPerLine, file) != bytesPerLine)
                throw DeviceError{"writing the scratch file failed"};
        };
    };
    // Both passes linear: the dust is found and filled in linear light, and
    // the file's encoding applied afterwards.
    ScanRequest colour = r;
    colour.mode = "color";
    colour.depth = 16;
    // This matters for the infrared pass too: it is 8-bit, so ToneCurve would otherwise have the
    // scanner apply the file's encoding to it.
    colour.linear = true;
    colour.gamma = 0;
    uint32_t colourWidth = 0, colourLines = 0, colourBytes = 0, irBytes = 0;
    ScanPass(colour, Source::Film, 48, progress, session, colourWidth, colourLines,
             saver(colourFile.get(), colourBytes),
             [&](uint32_t w, uint32_t) { colourBytes = w * 6; });
    // The sizes are compared in the ready callback, which runs before the scan starts, so a
    // mismatch is reported without reading the infrared. The loops below index both images with
    // one width and depend on this check.
    ScanPass(colour, Source::Infrared, 8, progress, session, width, lines, saver(irFile.get(), irBytes),
             [&](uint32_t w, uint32_t l) {
                 if (w != colourWidth || l != colourLines)
                     throw DeviceError{"the infrared pass does not match the colour pass (" +
                                       std::to_string(w) + " x " + std::to_string(l) + ")"};
                 irBytes = w;
             });
    // Lines may still sit in the stream's buffer; a full disk shows here and not as a puzzling
    // short read later.
    if (std::fflush(colourFile.get()) != 0 || std::fflush(irFile.get()) != 0)
        throw DeviceError{"writing the scratch files failed"};

    const bool rgbi = r.source == ScanSource::Rgbi;
    // An rgbi file has 16-bit samples whatever depth was asked, which makes 8 bytes per pixel in
    // the line buffer.
    const uint32_t outBits = rgbi ? 16 : r.depth;
    open(width, lines, rgbi ? 4u : 3u, outBits);
    // The file's encoding, the infrared of an rgbi file in the same.
    const OutputEncoder encoder(EncodingOf(r, outBits));
    const DustCleanSettings settings = DustCleanSettingsFor(r.dpi);
    // The margin gives dust near a band's edge its surroundings from the neighbouring bands.
    // Without --clean nothing looks beyond its own pixel, so none is needed.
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
        // 257 maps the 8-bit range exactly onto 16 bits: 0 stays 0 and 255 becomes 65535.
        for (size_t i = 0; i < pixels; ++i) ir[i] = static_cast<uint16_t>(irBytesIn[i] * 257u);
        if (r.clean) {
            // Defects found in the margins are counted with their own band.
            std::vector<uint8_t> mask;
            // The margins come fresh from the scratch file each time, so a band is cleaned against
            // scanned neighbours and not against lines already filled in.
            CleanDust(width, a1 - a0, rgb.data(), ir.data(), settings, &mask);
            defects += static_cast<size_t>(
                std::count(mask.begin() + static_cast<ptrdiff_t>(size_t{b0 - a0} * width),
                           mask.begin() + static_cast<ptrdiff_t>(size_t{b1 - a0} * width), 1));
        }
        for (uint32_t y = b0; y < b1; ++y) {
            const size_t row = static_cast<size_t>(y - a0) * width;
            if (rgbi) {
                for (uint32_t x = 0; x < width; ++x) {
                    // Pixel by pixel, because colour and infrared are interleaved in the file:
                    // bytes 0 to 5 hold the three colours, 6 and 7 the infrared.
                    encoder.Encode(&rgb[(row + x) * 3], 3, &line[x * 8u]);
                    encoder.Encode(&ir[row + x], 1, &line[x * 8u + 6]);
                }
            } else {
                encoder.Encode(&rgb[row * 3], size_t{width} * 3, line.data());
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
    // "film.tif" gives ".", "/film.tif" gives "/" and "out/film.tif" gives "out".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Two existing paths are compared by device and inode, so links to one file count as the same.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // At least one file does not exist yet, so the directories are compared by identity and the
    // names by text: "film.tif" and "./film.tif" match. If a directory cannot be read either, only
    // the bare strings are left to compare.
    if (stat(DirectoryOf(a).c_str(), &sa) != 0 || stat(DirectoryOf(b).c_str(), &sb) != 0) return a == b;
    const auto base = [](const std::string& p) {
        const size_t slash = p.find_last_of('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && base(a) == base(b);
}

void CheckWritable(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw DeviceError{"cannot write " + path + ": " + dir + " is not a directory"};
    // Making a file in a directory takes search permission as well as write permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw DeviceError{"cannot write " + path + ": " + dir + ": " + std::strerror(errno)};
    // A path that does not exist yet passes, as the directory has already been checked.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw DeviceError{"cannot write " + path + ": it is a directory"};
        // The mode bits are tested besides access() because for root access() grants writing even
        // to a read-only file.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0)
            throw DeviceError{"cannot write " + path + ": the file is read-only"};
    }
}

void ScanToFile(const ScanRequest& r, Progress& progress, Session& session) {
    const auto start = std::chrono::steady_clock::now();
    ImageFormat format;
    if (!FormatForPath(r.output, format))
        throw UsageError{"--output wants a .png, .tif, .tiff or .pnm file, not '" + r.output + "'"};
    // The writer works on this file's stream and is declared after it, so it is destroyed first.
    OutputFile out;
    std::unique_ptr<ImageWriter> writer;
    ImageSpec spec;
    OutputEncoding encoding;
    std::string error;
    // Must run before the first write, which uses the writer made here. It also fills `spec` and
    // `encoding`, which the single pass and the closing summary read.
    auto open = [&](uint32_t width, uint32_t lines, uint32_t channels, uint32_t sampleBits) {
        spec = ImageSpec{width, lines, channels, sampleBits, r.dpi};
        encoding = EncodingOf(r, sampleBits);
        ImageLabels labels;
        if (sampleBits != 1) labels.colour = TagFor(encoding, channels);
        labels.yDpi = r.yDpi;
        if (!out.Create(r.output, error)) throw DeviceError{error};
        writer = OpenImageWriter(out.File(), format, spec, labels, error);
        if (!writer) throw DeviceError{r.output + ": " + error};
    };
    auto write = [&](const uint8_t* line) {
        if (!writer->WriteLine(line)) throw DeviceError{r.output + ": " + writer->Error()};
    };

    uint32_t width = 0, lines = 0;
    // The order counts: a request with --clean takes the two film passes even if it also asks for
    // a negative.
    if (r.source == ScanSource::Rgbi || r.clean) {
        ScanFilmTwice(r, progress, session, width, lines, open, write);
    } else if (r.negative) {
        ScanNegative(r, progress, session, open, write);
    } else if (IsPassJob(r)) {
        ScanPassesToFile(r, progress, session, width, lines, open, write);
    } else {
        const Source source = LampSource(r.source);
        const uint32_t bits = BitsOf(r, source);
        const uint32_t channels = bits >= 24 ? 3 : 1;
        const uint32_t sampleBits = bits == 1 ? 1 : (bits == 16 || bits == 48 ? 16 : 8);
        // 16-bit samples come linear (ToneCurve) and are encoded here.
        std::unique_ptr<OutputEncoder> encoder;
        std::vector<uint8_t> encoded;
        // Only 16-bit samples need this step; 8-bit ones arrive already encoded by the scanner's
        // tone curve, and line art has no encoding.
        if (sampleBits == 16 && EncodingOf(r, 16).transfer != Transfer::Linear)
            encoder = std::make_unique<OutputEncoder>(EncodingOf(r, 16));
        ScanPass(
            r, source, bits, progress, session, width, lines,
            [&](const uint8_t* line) {
                if (!encoder) return write(line);
                // The line belongs to ScanPass and is read-only, so the encoding works on a copy.
                // `spec` is valid here because open ran before the first line.
                encoded.assign(line, line + LineBytes(spec));
                encoder->EncodeInPlace16(encoded.data(), encoded.size() / 2);
                write(encoded.data());
            },
            [&](uint32_t w, uint32_t l) { open(w, l, channels, sampleBits); });
    }
    // The last point at which an interrupt keeps the file from being committed.
    CheckInterrupted();
    progress.Stage("finishing " + r.output);
    if (!writer->Finish()) throw DeviceError{r.output + ": " + writer->Error()};
    // Commit comes after Finish, so a file whose ending could not be written is not put in place.
    if (!out.Commit(error)) throw DeviceError{error};
    // The summary goes to standard output, often the same terminal, so the progress line is
    // cleared first.
    progress.End();
    struct stat st {};
    const uint64_t size = stat(r.output.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %u x %u pixels, %s, %s dpi, %s, %.1f s\n", r.output.c_str(), spec.width,
                spec.height, Describe(spec.channels, spec.sampleBits, encoding).c_str(),
                DpiText(r).c_str(), HumanSize(size).c_str(), seconds);
    std::fflush(stdout);
}

// Source, bits and encoding come from the same helpers as the single-pass scan, so that the two
// files can be compared; a change to that choice in ScanToFile is needed here too.
void WriteTruthFor(const ScanRequest& r, const std::string& device) {
    const Source source = LampSource(r.source);
    const uint32_t bits = BitsOf(r, source);
    TruthWindow window;
    window.source = SourceName(source);
    window.dpi = r.dpi;
    window.yDpi = r.yDpi;
    window.bits = bits;
    window.left = r.area.left;
    window.top = r.area.top;
    window.width = r.area.width;
    window.length = r.area.length;
    window.underDust = r.clean;
    window.encoding = EncodingOf(r, bits == 16 || bits == 48 ? 16 : 8);
    std::string error;
    if (!WriteTruth(device, window, r.truth, error)) throw DeviceError{"truth: " + error};
    std::printf("%s: the truth of the same area\n", r.truth.c_str());
}

// "out/film.tif" with frame 3 becomes "out/film-frame03.tif". A dot before the last slash belongs
// to a directory, so "out.d/film" gets its suffix at the end. Frames from 100 up simply take more
// digits.
std::string FrameName(const std::string& output, size_t frame) {
    const size_t dot = output.find_last_of('.');
    const size_t slash = output.find_last_of('/');
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-frame%02zu", frame);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return output + suffix;
    return output.substr(0, dot) + suffix + output.substr(dot);
}

}  // namespace xtrscan
