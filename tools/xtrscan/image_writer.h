// Writes scanned lines to PNG, TIFF or PNM files, line by line.
//
// Compression runs on worker threads in bands of rows while the caller goes
// on reading the scanner, so a job never holds more than a few bands of the
// image in memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "colour_tag.h"

namespace xtrscan {

enum class ImageFormat { Png, Tiff, Pnm };

// Format from the file name's extension (.png, .tif, .tiff, .pnm, .pbm,
// .pgm, .ppm); false when the extension names none of them.
bool FormatForPath(const std::string& path, ImageFormat& format);

// What a line holds. Samples arrive as the scanner delivers them: 1 bit per
// pixel (most significant bit first, a set bit is a dark pixel), 8-bit
// samples, or 16-bit little-endian samples; channels interleaved (1 grey,
// 3 RGB, 4 RGB + infrared).
struct ImageSpec {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1;    // 1, 3 or 4
    uint32_t sampleBits = 8;  // 1 (channels 1 only), 8 or 16
    uint32_t dpi = 0;
};

size_t LineBytes(const ImageSpec& spec);

// What a file says besides its pixels: how its samples encode light (PNG
// sRGB or iCCP with gAMA and cHRM, the TIFF ICC profile tag, a comment in a
// PNM header; line art stays untagged), and a vertical resolution of its
// own (4800 x 9600 dpi scans; 0: the same as ImageSpec::dpi).
struct ImageLabels {
    ColourTag colour;
    uint32_t yDpi = 0;
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Takes one line of LineBytes(spec) bytes.
    virtual bool WriteLine(const uint8_t* line) = 0;
    // Writes what is left; the file is complete once this returns true.
    virtual bool Finish() = 0;
    const std::string& Error() const { return error_; }

protected:
    std::string error_;
};

// Opens a writer on `file`, which stays the caller's (it is not closed).
// Null with `error` set when the format cannot hold the image (for example
// four channels in PNG or PNM) or the image description is invalid.
std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, std::string& error);
std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, const ImageLabels& labels,
                                             std::string& error);

// A file that replaces `target` only when it is complete: it is written to
// a new temporary file in the target's directory (created exclusively, so no
// link planted there is followed) and renamed over the target by Commit.
// A file never committed is removed, and the target keeps what it had.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& target, std::string& error);
    FILE* File() const { return file_; }
    bool Commit(std::string& error);
    void Discard();

private:
    std::string target_;
    std::string temp_;
    FILE* file_ = nullptr;
};

}  // namespace xtrscan
