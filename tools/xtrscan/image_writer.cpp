#include "image_writer.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <vector>

namespace xtrscan {

ImageFormat FormatForPath(const std::string& path) {
    auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        if (path.size() < s.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = path[path.size() - s.size() + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != s[i]) return false;
        }
        return true;
    };
    return endsWith(".tif") || endsWith(".tiff") ? ImageFormat::Tiff : ImageFormat::Png;
}

namespace {

uint32_t Channels(uint32_t bits) { return bits == 24 || bits == 48 ? 3 : 1; }
uint32_t SampleBits(uint32_t bits) {
    return bits == 1 ? 1 : (bits == 16 || bits == 48 ? 16 : 8);
}
size_t LineBytes(uint32_t width, uint32_t bits) {
    return (static_cast<size_t>(width) * bits + 7) / 8;
}

class PngWriter : public ImageWriter {
public:
    ~PngWriter() override {
        if (png_) png_destroy_write_struct(&png_, &info_);
        if (file_) std::fclose(file_);
    }
    bool Open(const std::string& path, uint32_t width, uint32_t height, uint32_t bits,
              uint32_t dpi) {
        bits_ = bits;
        width_ = width;
        // Written to a new file only: an existing file is replaced, never
        // followed through a link we did not expect to write.
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            error_ = "cannot create " + path;
            return false;
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (!png_) return Fail("libpng: out of memory");
        info_ = png_create_info_struct(png_);
        if (!info_) return Fail("libpng: out of memory");
        if (setjmp(png_jmpbuf(png_))) return Fail("libpng: write failed");
        png_init_io(png_, file_);
        const int colour = Channels(bits) == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png_, info_, width, height, static_cast<int>(SampleBits(bits)), colour,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        const png_uint_32 ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
        png_set_pHYs(png_, info_, ppm, ppm, PNG_RESOLUTION_METER);
        png_set_compression_level(png_, 3);
        png_write_info(png_, info_);
        row_.resize(LineBytes(width, bits));
        return true;
    }
    bool WriteLine(const uint8_t* line) override {
        if (setjmp(png_jmpbuf(png_))) return Fail("libpng: write failed");
        const size_t n = row_.size();
        if (SampleBits(bits_) == 16) {
            // PNG stores 16-bit samples big-endian.
            for (size_t i = 0; i + 1 < n; i += 2) {
                row_[i] = line[i + 1];
                row_[i + 1] = line[i];
            }
        } else if (bits_ == 1) {
            // Line art marks dark pixels; PNG grey stores 1 as white.
            for (size_t i = 0; i < n; ++i) row_[i] = static_cast<uint8_t>(~line[i]);
        } else {
            std::copy(line, line + n, row_.begin());
        }
        png_write_row(png_, row_.data());
        return true;
    }
    bool Finish() override {
        if (setjmp(png_jmpbuf(png_))) return Fail("libpng: write failed");
        png_write_end(png_, nullptr);
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) error_ = "closing the file failed";
        return ok;
    }

private:
    bool Fail(const char* what) {
        error_ = what;
        return false;
    }
    FILE* file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    uint32_t bits_ = 0, width_ = 0;
    std::vector<uint8_t> row_;
};

class TiffWriter : public ImageWriter {
public:
    ~TiffWriter() override {
        if (tiff_) TIFFClose(tiff_);
    }
    bool Open(const std::string& path, uint32_t width, uint32_t height, uint32_t bits,
              uint32_t dpi) {
        bits_ = bits;
        tiff_ = TIFFOpen(path.c_str(), "w");
        if (!tiff_) {
            error_ = "cannot create " + path;
            return false;
        }
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, Channels(bits));
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, SampleBits(bits));
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC,
                     Channels(bits) == 3 ? PHOTOMETRIC_RGB
                     : bits == 1         ? PHOTOMETRIC_MINISWHITE  // a set bit is dark
                                         : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        row_.resize(LineBytes(width, bits));
        return true;
    }
    bool WriteLine(const uint8_t* line) override {
        // libtiff takes native-order samples and records the byte order.
        std::copy(line, line + row_.size(), row_.begin());
        if (TIFFWriteScanline(tiff_, row_.data(), row_index_++, 0) < 0) {
            error_ = "libtiff: write failed";
            return false;
        }
        return true;
    }
    bool Finish() override {
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return true;
    }

private:
    TIFF* tiff_ = nullptr;
    uint32_t bits_ = 0;
    uint32_t row_index_ = 0;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<ImageWriter> OpenImageWriter(const std::string& path, ImageFormat format,
                                             uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                             uint32_t dpi, std::string& error) {
    if (format == ImageFormat::Tiff) {
        auto w = std::make_unique<TiffWriter>();
        if (!w->Open(path, width, height, bitsPerPixel, dpi)) {
            error = w->Error();
            return nullptr;
        }
        return w;
    }
    auto w = std::make_unique<PngWriter>();
    if (!w->Open(path, width, height, bitsPerPixel, dpi)) {
        error = w->Error();
        return nullptr;
    }
    return w;
}

}  // namespace xtrscan
