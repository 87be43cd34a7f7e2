#include "sim/scene/raster.h"

#include "platform/paths.h"

#if defined(XTR_HAVE_PNG)
#include <png.h>
#endif

namespace xtr::sim {

namespace {
// Largest picture accepted: a letter page at 600 dpi in colour (a 24 x 36 mm
// frame at 4800 dpi fits too); about 200 MB as 16-bit planes.
constexpr size_t kMaxSamples = size_t{5100} * 6600 * 3;
}  // namespace

bool LoadPngRaster(const std::string& path, bool grey, Raster& out, std::string& error) {
#if defined(XTR_HAVE_PNG)
    std::string bytes;
    if (!platform::ReadWholeFile(path.c_str(), bytes)) {
        error = "cannot read " + path;
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = path + ": not a readable PNG (" + image.message + ")";
        return false;
    }
    const bool colour = !grey && (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    // Read as 8-bit samples: the 16-bit formats of the simplified interface
    // decode a gamma, which would change the values; 16-bit files lose their
    // low byte.
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    const size_t planes = colour ? 3 : 1;
    const size_t samples = static_cast<size_t>(image.width) * image.height * planes;
    if (image.width == 0 || image.height == 0 || samples > kMaxSamples) {
        png_image_free(&image);
        error = path + ": picture too large or empty";
        return false;
    }
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
        error = path + ": decoding failed (" + image.message + ")";
        return false;
    }
    Raster r;
    r.width = static_cast<int>(image.width);
    r.height = static_cast<int>(image.height);
    r.planes = static_cast<int>(planes);
    r.data.resize(samples);
    const size_t area = static_cast<size_t>(r.width) * r.height;
    for (size_t i = 0; i < area; ++i)
        for (size_t p = 0; p < planes; ++p)
            r.data[p * area + i] = static_cast<uint16_t>(pixels[i * planes + p] * 257);
    out = std::move(r);
    return true;
#else
    (void)grey;
    (void)out;
    error = "PNG pictures are not supported in this build: " + path;
    return false;
#endif
}

}  // namespace xtr::sim
