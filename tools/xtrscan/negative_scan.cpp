/*
 * Scans a colour negative to a positive in two passes, and finds where the film's base is
 * measured. The options settle the request, then each frame gets a base area. ScanNegative takes
 * that area from r.base, so it must be filled in before the call. The base pass gives the
 * reference levels; the frame pass feeds the grey balance while its lines go to a scratch file,
 * since no line can be converted before the whole frame has been observed. The lines are then read
 * back, converted, encoded and handed to the caller.
 */
#include "negative_scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "interrupt.h"
#include "negative.h"
#include "output_encoding.h"

namespace xtrscan {

namespace {

// Samples come low byte first whatever the host's byte order: the bytes 0x34, 0x12 give 0x1234.
uint16_t Sample16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Widen(const uint8_t* line, uint32_t width, std::vector<uint16_t>& out) {
    out.resize(size_t{width} * 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = Sample16(line + 2 * i);
}

}  // namespace

void ParseFilmKind(const Args& a, ScanRequest& r) {
    const std::string kind = a.Value("--film", "positive");
    if (kind != "positive" && kind != "negative")
        throw UsageError{"--film wants positive or negative, not '" + kind + "'"};
    r.negative = kind == "negative";
    if (r.negative && (r.source != ScanSource::Film || r.mode != "color"))
        throw UsageError{"--film negative works on colour film: --source film, --mode color"};
    if (r.negative && r.clean) throw UsageError{"--clean is not offered with --film negative"};
    if (a.Has("--base") && !r.negative) throw UsageError{"--base belongs to --film negative"};
}

std::vector<Area> NegativeBases(const Args& a, const Capabilities& caps, const Area& whole,
                                const std::vector<Area>& frames, ScanRequest& r) {
    // One entry per frame, in the same order. With --base and no frames the result is empty and
    // r.base alone carries the area.
    std::vector<Area> bases(frames.size());
    if (!r.negative) return bases;
    if (a.Has("--base")) {
        r.base = AreaFromText("--base", a.Value("--base"), whole);
        std::fill(bases.begin(), bases.end(), r.base);
        return bases;
    }
    if (frames.empty())
        throw UsageError{"--film negative needs the film's base: --base L,T,W,H, or --frame N "
                         "(the rebate beside the frame)"};
    size_t list = 0;
    for (size_t i = 0; i < caps.frameLists.size(); ++i)
        if (a.Value("--holder", "35mm") == HolderName(i)) list = i;
    // list is 0 or an index matched above, so the size test only keeps an empty frameLists from
    // being indexed. The first frame without a usable gap ends the whole request. r.base is not
    // set on this path: the caller has to put the frame's own area there before ScanNegative.
    for (size_t i = 0; i < frames.size(); ++i)
        if (list >= caps.frameLists.size() || !RebateBeside(frames[i], caps.frameLists[list], bases[i]))
            throw UsageError{"this holder's frames have no rebate between them: give --base"};
    return bases;
}

bool RebateBeside(const Area& frame, const std::vector<Area>& frames, Area& base) {
    const Area* next = nullptr;
    const Area* before = nullptr;
    const uint32_t end = frame.top + frame.length;
    for (const Area& g : frames) {
        // The positions are unsigned, so the smaller is taken from the larger; a plain difference
        // could wrap to a huge value.
        if (std::max(g.left, frame.left) - std::min(g.left, frame.left) > 64) continue;
        // The frame itself may be in the list: it neither starts past its own end nor ends before
        // its own top, so it is not taken as its own neighbour.
        if (g.top >= end && (next == nullptr || g.top < next->top)) next = &g;
        if (g.top + g.length <= frame.top && (before == nullptr || g.top > before->top)) before = &g;
    }
    // Without a neighbour the gap stays 0 and fails the test below. The gap before the frame is
    // used only when no frame follows, not when the gap after it is unfit.
    uint32_t gapTop = 0, gap = 0;
    if (next != nullptr) {
        gapTop = end;
        gap = next->top - end;
    } else if (before != nullptr) {
        gapTop = before->top + before->length;
        gap = frame.top - gapTop;
    }
    // The scanner needs 64 units each way, so half the gap must give that;
    // frames much further apart are not on one strip of film.
    if (gap < 128 || gap > frame.length / 4) return false;
    // Keeping to the middle half of the gap stays clear of both frames' edges. A frame at left
    // 1000, top 0, width 1000, length 1500 with the next at top 1700 has a gap of 200, within 128
    // to 375: the base is left 1200, top 1550, width 600, length 100.
    base = Area{frame.left + frame.width / 5, gapTop + gap / 4, frame.width * 3 / 5, gap / 2};
    return true;
}

void ScanNegative(const ScanRequest& r, Progress& progress, Session& session,
                  const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& open,
                  const std::function<void(const uint8_t*)>& write) {
    // Both passes read 48-bit linear colour: the conversion works on the
    // film's transmittance, which a tone curve would bend.
    ScanRequest linear = r;
    // Only the copy changes: r keeps the depth, linear and gamma asked for, which choose the
    // output encoding further down.
    linear.mode = "color";
    linear.depth = 16;
    linear.gamma = 1.0;

    // The base, in a pass of its own over the rebate (or the user's area).
    ScanRequest basePass = linear;
    basePass.area = r.base;
    std::vector<uint16_t> basePixels, wide;
    uint32_t baseWidth = 0, baseLines = 0;
    // The width has to arrive before the first line, because the line callback reads baseWidth to
    // know how many samples to widen.
    ScanPass(basePass, Source::Film, 48, progress, session, baseWidth, baseLines,
             [&](const uint8_t* line) {
                 Widen(line, baseWidth, wide);
                 basePixels.insert(basePixels.end(), wide.begin(), wide.end());
             },
             [&](uint32_t w, uint32_t) { baseWidth = w; });
    FilmBase base;
    std::string why;
    if (!MeasureBase(basePixels.data(), basePixels.size() / 3, base, why)) throw DeviceError{"film base: " + why};
    char note[128];
    std::snprintf(note, sizeof note, "film base: %.0f, %.0f, %.0f (red, green, blue of 65535)", base.level[0],
                  base.level[1], base.level[2]);
    progress.Note(note);

    // The frame, into a scratch file, observed for the balance on the way.
    std::unique_ptr<FILE, int (*)(FILE*)> scratch(std::tmpfile(), std::fclose);
    // From here on the scratch file is closed, and with that deleted, on every way out, exceptions
    // included.
    if (!scratch) throw DeviceError{"cannot create the scratch file for the frame"};
    NegativeConverter converter(base);
    uint32_t width = 0, lines = 0;
    ScanPass(linear, Source::Film, 48, progress, session, width, lines,
             [&](const uint8_t* line) {
                 // Items of 6 bytes make fwrite count pixels, so a short write shows as a count
                 // below width.
                 if (std::fwrite(line, 6, width, scratch.get()) != width)
                     throw DeviceError{"writing the scratch file failed"};
                 Widen(line, width, wide);
                 converter.Observe(wide.data(), width);
             },
             [&](uint32_t w, uint32_t) { width = w; });
    // The flush brings out write errors still held in the buffer, and C requires a reposition
    // between writing and reading the same stream.
    if (std::fflush(scratch.get()) != 0 || std::fseek(scratch.get(), 0, SEEK_SET) != 0)
        throw DeviceError{"writing the scratch file failed"};
    // (Passes of several samples or exposures are merged here, before the
    // conversion sees the frame.)

    // A base area in the picture is denser than much of the frame.
    if (converter.ClearerThanBase() > 0.25) {
        // A pixel is clearer when some channel passes 10^0.1, about 1.26 times, the base's level:
        // for a base of 20000, above some 25180.
        char text[160];
        std::snprintf(text, sizeof text,
                      "film base: %.0f %% of the frame is clearer than the base area: it is not the film's base",
                      100 * converter.ClearerThanBase());
        throw DeviceError{text};
    }
    progress.Stage("converting the negative");
    // On false the converter keeps the film type's scales and offsets, so the frame is still
    // converted and written.
    if (!converter.Balance()) {
        progress.Note("note: nothing in the frame is exposed: no grey balance");
    } else {
        std::snprintf(note, sizeof note, "grey balance: scales %.3f, %.3f, %.3f; offsets %.3f, %.3f, %.3f",
                      converter.Scales()[0], converter.Scales()[1], converter.Scales()[2], converter.Offsets()[0],
                      converter.Offsets()[1], converter.Offsets()[2]);
        progress.Note(note);
    }
    // Called only after both passes and the base checks, so a rejected base throws before any
    // output is opened.
    open(width, lines, 3, r.depth == 16 ? 16 : 8);
    // The positive's 16-bit linear values encoded as the file says (sRGB
    // for 8 bits, linear for 16, or --linear / --gamma).
    const OutputEncoder encoder(ChooseEncoding(r.depth == 16 ? 16 : 8, r.linear, r.gamma));
    std::vector<uint8_t> in(size_t{width} * 6), out(size_t{width} * (r.depth == 16 ? 6 : 3));
    std::vector<uint16_t> positive(size_t{width} * 3);
    for (uint32_t y = 0; y < lines; ++y) {
        if (y % 256 == 0) CheckInterrupted();
        if (std::fread(in.data(), 6, width, scratch.get()) != width) throw DeviceError{"reading the scratch file failed"};
        Widen(in.data(), width, wide);
        // The balance is fixed by now and each pixel is converted by itself, so working line by
        // line leaves no seams.
        converter.Convert(wide.data(), positive.data(), width);
        encoder.Encode(positive.data(), positive.size(), out.data());
        write(out.data());
        if ((y + 1) % 256 == 0 || y + 1 == lines) progress.Count(y + 1, lines, "lines");
    }
}

}  // namespace xtrscan
