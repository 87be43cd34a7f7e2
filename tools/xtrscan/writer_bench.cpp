// Compares image writers on a real scan: reads a PNG (for example the
// 4800 dpi 48-bit strip of docs/performance.md), then writes its rows again
//   - with libpng at level 3 and its adaptive filters (the former writer),
//   - with libpng at zlib's default level 6 (the size reference),
//   - with xtrscan's writers (PNG and TIFF) at their default settings,
// and prints wall time, MB/s of image data and file size for each.
//
//   xtrscan_writer_bench SCAN.png [LEVEL FILTER STRATEGY]...
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "writer_tuning.h"

namespace {

// Rows lie back to back without padding, so row y starts at y * lineBytes. Every measured writer
// reads this same copy and must leave it unchanged.
struct Image {
    uint32_t width = 0, height = 0, channels = 0, bits = 0;
    size_t lineBytes = 0;
    std::vector<uint8_t> data;  // scanner layout: 16-bit samples little-endian
};

// Decodes the whole file into memory before any timing starts, so reading and inflating the source
// do not count towards a writer's time. On failure `image` may be partly filled and must not be
// used.
bool ReadPng(const char* path, Image& image) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this one branch cleans up for every libpng
    // call below it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.channels = png_get_channels(png, info);
    image.bits = png_get_bit_depth(png, info);
    // PNG stores 16-bit samples high byte first; the swap gives the scanner's order. It has to be
    // requested before the first row is read, and it leaves the row size as it was.
    if (image.bits == 16) png_set_swap(png);
    image.lineBytes = png_get_rowbytes(png, info);
    image.data.resize(image.lineBytes * image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        png_read_row(png, &image.data[y * image.lineBytes], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Sets only the compression level and leaves the choice of row filters to libpng. `out` stays open
// on success and failure alike; Measure closes it.
bool WriteWithLibpng(const Image& image, int level, FILE* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, image.width, image.height, static_cast<int>(image.bits),
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    std::vector<uint8_t> row(image.lineBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* line = &image.data[y * image.lineBytes];
        if (image.bits == 16) {
            // Back to PNG's byte order, in a separate row because the image is shared by later
            // runs: the bytes 34 12 go out as 12 34. This copying is part of the measured time.
            for (size_t i = 0; i + 1 < row.size(); i += 2) {
                row[i] = line[i + 1];
                row[i + 1] = line[i];
            }
        } else {
            std::copy(line, line + row.size(), row.begin());
        }
        png_write_row(png, row.data());
    }
    // Writes out what the compressor still holds and the closing chunk; without it the file would
    // be incomplete and its size too small.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Hands over the rows in scanner byte order, unswapped. The first line that fails ends the run,
// and the text in `error` is not printed: a failure shows only as FAILED in the result line.
bool WriteWithXtrscan(const Image& image, xtrscan::ImageFormat format,
                      const xtrscan::WriterTuning& tuning, FILE* out) {
    xtrscan::ImageSpec spec{image.width, image.height, image.channels, image.bits, 4800};
    std::string error;
    auto writer = xtrscan::OpenImageWriter(out, format, spec, tuning, error);
    if (!writer) return false;
    for (uint32_t y = 0; y < image.height; ++y)
        if (!writer->WriteLine(&image.data[y * image.lineBytes])) return false;
    return writer->Finish();
}

// Runs one writer into a temporary file that disappears when closed, so the results leave no files
// behind. If the file cannot be created, `write` is not called and the line says FAILED.
void Measure(const char* name, const Image& image, const std::function<bool(FILE*)>& write) {
    FILE* out = std::tmpfile();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = out && write(out);
    if (out) std::fflush(out);
    // The clock stops after the flush, so bytes still in the stdio buffer are handed to the system
    // within the measured time.
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The position after writing serves as the file size, which holds as long as the writer leaves
    // the file at its end.
    const long size = out ? std::ftell(out) : 0;
    if (out) std::fclose(out);
    // The rate counts samples read, not bytes written: 500 MB of samples in 2 s is 250 MB/s
    // however small the file gets. That keeps writers with different compression comparable.
    std::printf("%-34s %7.2f s %8.1f MB/s %10.1f MB%s\n", name, s,
                image.data.size() / 1e6 / s, size / 1e6, ok ? "" : "  FAILED");
    // Shows each result before the next, possibly long, run begins.
    std::fflush(stdout);
}

}  // namespace

// Returns 2 for a missing argument and 1 for an unreadable scan. A writer that fails does not
// change the exit code; it is only marked in its line.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: xtrscan_writer_bench SCAN.png [LEVEL FILTER STRATEGY]...\n");
        return 2;
    }
    Image image;
    if (!ReadPng(argv[1], image)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %u x %u, %u channels of %u bits, %.1f MB of samples\n", argv[1], image.width,
                image.height, image.channels, image.bits, image.data.size() / 1e6);
    Measure("libpng level 3 (former writer)", image,
            [&](FILE* f) { return WriteWithLibpng(image, 3, f); });
    Measure("libpng level 6 (zlib default)", image,
            [&](FILE* f) { return WriteWithLibpng(image, 6, f); });
    const xtrscan::WriterTuning defaults;
    Measure("xtrscan PNG (default settings)", image,
            [&](FILE* f) { return WriteWithXtrscan(image, xtrscan::ImageFormat::Png, defaults, f); });
    Measure("xtrscan TIFF (default settings)", image,
            [&](FILE* f) { return WriteWithXtrscan(image, xtrscan::ImageFormat::Tiff, defaults, f); });
    // Takes whole triples only. With 5 values after the scan argc is 7: the first 3 are run, and
    // the last 2 are ignored since 5 + 2 is not below 7.
    for (int i = 2; i + 2 < argc; i += 3) {
        // Starts from the defaults for each triple, so band size and worker count stay the same
        // between runs. atoi turns text that is not a number into 0.
        xtrscan::WriterTuning t;
        t.level = std::atoi(argv[i]);
        t.pngFilter = std::atoi(argv[i + 1]);
        t.strategy = std::atoi(argv[i + 2]);
        char name[64];
        std::snprintf(name, sizeof name, "xtrscan PNG level %d filter %d strat %d", t.level,
                      t.pngFilter, t.strategy);
        Measure(name, image,
                [&](FILE* f) { return WriteWithXtrscan(image, xtrscan::ImageFormat::Png, t, f); });
        // The name buffer can be reused because Measure has already printed the PNG line when it
        // returns.
        std::snprintf(name, sizeof name, "xtrscan TIFF level %d", t.level);
        Measure(name, image,
                [&](FILE* f) { return WriteWithXtrscan(image, xtrscan::ImageFormat::Tiff, t, f); });
    }
    return 0;
}
