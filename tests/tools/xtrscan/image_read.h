// Reads PNG, TIFF and PNM files back with libpng, libtiff and by hand, into
// the scanner's layout (16-bit samples little-endian, line art a set bit
// for dark), for comparing with what was written.
#pragma once
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Rows lie one after another in `data`, LineBytes() each, with no padding between them. A reader
// that returns false may leave some fields already filled.
struct ReadImage {
    uint32_t width = 0, height = 0, channels = 0, sampleBits = 0;
    double dpi = 0, yDpi = 0;
    int extraSamples = 0;
    std::vector<uint8_t> data;
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes. Widening
    // the width first keeps the product out of 32-bit arithmetic.
    size_t LineBytes() const { return (size_t{width} * channels * sampleBits + 7) / 8; }
};

inline bool ReadPngFile(const std::string& path, ReadImage& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handler was given, so libpng reports an error in the calls below by jumping back
    // here, which is why the reader and the file are released in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.channels = png_get_channels(png, info);
    out.sampleBits = png_get_bit_depth(png, info);
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    // PNG stores whole pixels per metre, so the result is rarely a round number: 11811 gives
    // 299.9994 dpi. Without the chunk, or with no unit in it, both values stay as they were.
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
        out.dpi = xppm * 0.0254;
        out.yDpi = yppm * 0.0254;
    }
    // PNG keeps 16-bit samples high byte first. The swap has to be requested before the first row
    // is read to affect the rows.
    if (out.sampleBits == 16) png_set_swap(png);
    out.data.resize(out.LineBytes() * out.height);
    for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, &out.data[y * out.LineBytes()], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    // PNG grey 1-bit stores white as 1; the scanner marks dark pixels.
    if (out.sampleBits == 1)
        for (auto& b : out.data) b = static_cast<uint8_t>(~b);
    return true;
}

inline bool ReadTiffFile(const std::string& path, ReadImage& out) {
    // This silences libtiff's warnings for the whole process, not for this file alone.
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    uint16_t bps = 0, spp = 0, photometric = 0;
    float xres = 0, yres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height);
    // The defaulted getters supply 1 for a missing tag, as line art files may leave these out.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // The number is taken as stored and the resolution unit is not read, so it is a dpi value for
    // files that count in inches.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres)) out.dpi = xres;
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres)) out.yDpi = yres;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) out.extraSamples = extraCount;
    out.channels = spp;
    out.sampleBits = bps;
    // No byte swap follows as in the other readers, because libtiff already hands out 16-bit
    // samples in the host's order.
    out.data.resize(out.LineBytes() * out.height);
    bool ok = true;
    for (uint32_t y = 0; y < out.height && ok; ++y)
        ok = TIFFReadScanline(tiff, &out.data[y * out.LineBytes()], y, 0) >= 0;
    TIFFClose(tiff);
    // MINISBLACK line art would invert; the writer uses MINISWHITE.
    if (bps == 1 && photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& b : out.data) b = static_cast<uint8_t>(~b);
    return ok;
}

// Handles the binary kinds: P4 line art, P5 grey and P6 colour. P4 already stores dark as a set
// bit, so its data is not inverted.
inline bool ReadPnmFile(const std::string& path, ReadImage& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {0, 0, 0};
    unsigned maxval = 1;
    // A number of the header, past white space and comment lines.
    auto number = [&](unsigned& v) {
        int c = std::fgetc(f);
        while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (c == '#')
                while (c != '\n' && c != EOF) c = std::fgetc(f);
            c = std::fgetc(f);
        }
        if (c == EOF) return false;
        // The loop stopped on the number's first digit, which has to go back for fscanf to read
        // the whole number.
        std::ungetc(c, f);
        return std::fscanf(f, "%u", &v) == 1;
    };
    bool ok = std::fscanf(f, "%2s", magic) == 1 && number(out.width) && number(out.height);
    const std::string m = magic;
    // P4 has no maximum value in its header; asking for one would consume pixel data.
    if (ok && m != "P4") ok = number(maxval);
    // Exactly one byte separates header and pixels. Skipping all white space here would lose a
    // first pixel byte such as 0x0A.
    ok = ok && std::fgetc(f) != EOF;
    out.channels = m == "P6" ? 3 : 1;
    // A maximum of 255 still fits one byte per sample; from 256 on, each sample takes two.
    out.sampleBits = m == "P4" ? 1 : (maxval > 255 ? 16 : 8);
    out.data.resize(out.LineBytes() * out.height);
    ok = ok && std::fread(out.data.data(), 1, out.data.size(), f) == out.data.size();
    std::fclose(f);
    // Two-byte PNM samples come high byte first, so each pair is exchanged.
    if (out.sampleBits == 16)
        for (size_t i = 0; i + 1 < out.data.size(); i += 2) std::swap(out.data[i], out.data[i + 1]);
    return ok;
}

// The ending of the name picks the reader, in lower case only, and any other name is read as PNM.
// The length is checked first because the subtraction would wrap for a path shorter than the
// ending.
inline bool ReadAnyImage(const std::string& path, ReadImage& out) {
    auto ends = [&](const char* s) {
        const std::string x(s);
        return path.size() >= x.size() && path.compare(path.size() - x.size(), x.size(), x) == 0;
    };
    if (ends(".png")) return ReadPngFile(path, out);
    if (ends(".tif") || ends(".tiff")) return ReadTiffFile(path, out);
    return ReadPnmFile(path, out);
}
