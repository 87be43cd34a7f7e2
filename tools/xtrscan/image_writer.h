// Writes scanned lines to PNG or TIFF files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace xtrscan {

enum class ImageFormat { Png, Tiff };

// Format from the file name's extension (.png, .tif, .tiff); Png otherwise.
ImageFormat FormatForPath(const std::string& path);

// Streams lines as the scanner delivers them: 1 bit per pixel (MSB first,
// a set bit is a dark pixel), 8 or 16 bit grey, 24 or 48 bit RGB; 16-bit samples arrive
// little-endian.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual bool WriteLine(const uint8_t* line) = 0;
    virtual bool Finish() = 0;
    const std::string& Error() const { return error_; }

protected:
    std::string error_;
};

std::unique_ptr<ImageWriter> OpenImageWriter(const std::string& path, ImageFormat format,
                                             uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                             uint32_t dpi, std::string& error);

}  // namespace xtrscan
