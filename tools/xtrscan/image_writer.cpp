/*
 * Turns scanned lines, handed over one at a time from the top, into a PNG, TIFF or PNM stream, and
 * puts finished output under its final name. FormatForPath picks the format, OpenImageWriter
 * checks the layout and writes or sets up the header, then the caller passes exactly the image's
 * height in lines to WriteLine and calls Finish. The PNG and TIFF writers gather rows into bands
 * that Compress packs and Emit writes through a BandPipeline; the PNM writer writes each line
 * directly. The writers leave the caller's FILE open. OutputFile owns such a FILE on a temporary
 * name, so Finish has to come before Commit, which closes and renames it.
 */
#include "image_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "band_pipeline.h"
#include "interrupt.h"
#include "writer_tuning.h"

namespace xtrscan {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass through
// unaltered.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The size is compared first because s.size() - n would wrap round for a string shorter than the
// suffix.
bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The distance in bytes from a sample to the same sample of the pixel on its left, which the row
// filters and TIFF differencing step back by. Three 16-bit channels give 6; line art packs eight
// pixels in a byte and uses 1, the smallest step PNG allows.
size_t PixelBytes(const ImageSpec& s) {
    return s.sampleBits == 1 ? 1 : s.channels * (s.sampleBits / 8);
}

// Bands of about `bandBytes`, whole rows, at least one row.
uint32_t RowsPerBand(const ImageSpec& spec, size_t bandBytes) {
    // The lower bound of 1 guards the division. With 30000-byte lines and a band size of 1048576
    // the quotient is 34 rows; a line longer than the band size gives 0, which the clamp raises to
    // 1.
    const size_t line = std::max<size_t>(1, LineBytes(spec));
    return static_cast<uint32_t>(std::clamp<size_t>(bandBytes / line, 1, 1u << 20));
}

// A set worker count wins. hardware_concurrency may return 0 when the count is unknown, which ends
// up as 2 workers, like a single core.
unsigned Workers(const WriterTuning& t) {
    if (t.workers > 0) return t.workers;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 2 : cores;
}

// Most significant byte first, the order of PNG's integers and also of the Adler-32 that closes a
// zlib stream.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 24));
    v.push_back(static_cast<uint8_t>(x >> 16));
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// ---- PNG ------------------------------------------------------------------

// One PNG filter applied to a row (`prev` is the unfiltered row above, or
// zeros), writing the filter byte and the filtered bytes to `out`.
void FilterRow(int filter, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
               uint8_t* out) {
    *out++ = static_cast<uint8_t>(filter);
    switch (filter) {
    case 1:  // Sub
        // The first pixel has no left neighbour and is taken against 0. Differences wrap modulo
        // 256: 5 after 250 is stored as 11, and a reader gets 250 + 11 = 261, again 5.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:  // Up
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        break;
    case 4:  // Paeth
        // Predicts from left (a), above (b) and above left (c), taking whichever lies nearest to a
        // + b - c. With a = 100, b = 120, c = 110 the estimate is 110, the distances are 10, 10
        // and 0, so c is chosen and a byte of 112 is stored as 2. Ties go to a, then b, then c; a
        // reader repeats the same choice, so this order is fixed by the format.
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = prev[i];
            const int c = i >= bpp ? prev[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            out[i] = static_cast<uint8_t>(row[i] - predictor);
        }
        break;
    default:
        std::memcpy(out, row, n);
        break;
    }
}

// PNG: the rows are filtered and deflated in bands on worker threads; each
// band ends on a byte boundary (a sync flush), so the bands joined in order
// form one zlib stream, and their Adler-32 sums combine into the stream's.
class PngWriter : public ImageWriter {
public:
    PngWriter(FILE* file, const ImageSpec& spec, const WriterTuning& tuning, const ImageLabels& labels)
        : file_(file), spec_(spec), tuning_(tuning), labels_(labels), lineBytes_(LineBytes(spec)) {}

    // Writes everything that has to precede the pixel data, in the order PNG asks for: signature,
    // IHDR, colour chunks, pHYs, then the first IDAT. The zlib header goes out before the pipeline
    // exists, so no band can be written ahead of it.
    bool Open() {
        static const uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
        if (std::fwrite(signature, 1, 8, file_) != 8) return WriteFailed();
        std::vector<uint8_t> ihdr;
        Put32(ihdr, spec_.width);
        Put32(ihdr, spec_.height);
        ihdr.push_back(static_cast<uint8_t>(spec_.sampleBits));
        ihdr.push_back(spec_.channels == 3 ? 2 : 0);  // RGB or grey
        ihdr.push_back(0);                            // deflate
        ihdr.push_back(0);                            // adaptive filtering
        ihdr.push_back(0);                            // no interlace
        if (!Chunk("IHDR", ihdr)) return false;
        if (!ColourChunks()) return false;
        if (spec_.dpi > 0) {
            std::vector<uint8_t> phys;
            // A vertical resolution of 0 in the labels means the same as the horizontal one.
            const uint32_t yDpi = labels_.yDpi ? labels_.yDpi : spec_.dpi;
            // PNG counts pixels per metre: 300 dpi / 0.0254 is 11811.02, stored as 11811 after
            // rounding.
            Put32(phys, static_cast<uint32_t>(spec_.dpi / 0.0254 + 0.5));
            Put32(phys, static_cast<uint32_t>(yDpi / 0.0254 + 0.5));
            phys.push_back(1);  // per metre
            if (!Chunk("pHYs", phys)) return false;
        }
        // zlib header: deflate, 32 KB window, no dictionary.
        if (!Chunk("IDAT", std::vector<uint8_t>{0x78, 0x01})) return false;
        rowsPerBand_ = RowsPerBand(spec_, tuning_.bandBytes);
        pipeline_ = std::make_unique<BandPipeline>(
            Workers(tuning_), Workers(tuning_) + 2, [this](Band& b) { Compress(b); },
            [this](Band& b) { return Emit(b); });
        // PNG treats the row above the first one as all zeros.
        prev_.assign(lineBytes_, 0);
        return true;
    }

    // Converts the line to PNG's byte layout while copying it into the current band, and submits
    // the band when it is full or the image is complete. The line must hold LineBytes(spec) bytes
    // and may be reused after the call.
    bool WriteLine(const uint8_t* line) override {
        Band& band = pipeline_->Current();
        // A new band takes a copy of the last row of the band before it. Its worker can then
        // filter the first row against the row above without waiting for, or reading, another
        // band.
        if (band.rows == 0) {
            band.firstRow = row_;
            band.previous.assign(prev_.begin(), prev_.end());
        }
        const size_t at = band.raw.size();
        band.raw.resize(at + lineBytes_);
        uint8_t* out = &band.raw[at];
        if (spec_.sampleBits == 16) {
            // PNG stores 16-bit samples big-endian.
            for (size_t i = 0; i + 1 < lineBytes_; i += 2) {
                out[i] = line[i + 1];
                out[i + 1] = line[i];
            }
        } else if (spec_.sampleBits == 1) {
            // Line art marks dark pixels; PNG grey stores 1 as white.
            for (size_t i = 0; i < lineBytes_; ++i) out[i] = static_cast<uint8_t>(~line[i]);
        } else {
            std::memcpy(out, line, lineBytes_);
        }
        // Kept after the conversion, because the filters compare bytes as PNG stores them, not as
        // the scanner delivered them.
        std::memcpy(prev_.data(), out, lineBytes_);
        ++band.rows;
        ++row_;
        if (row_ > spec_.height) {
            error_ = "more lines than the image holds";
            return false;
        }
        // The last band may be shorter than the others. The flag passed with it tells the pipeline
        // that this band ends the image, and Compress then has to end the deflate stream instead
        // of only flushing it.
        if (band.rows == rowsPerBand_ || row_ == spec_.height) {
            if (!pipeline_->Submit(row_ == spec_.height)) return Failed();
        }
        return true;
    }

    // The pipeline has to finish first: only when the last band has been emitted does adler_ cover
    // the whole image. The checksum then goes into an IDAT chunk of its own, which is allowed
    // because readers join the contents of all IDAT chunks into one stream.
    bool Finish() override {
        if (row_ != spec_.height) {
            error_ = "the image ended after " + std::to_string(row_) + " of " +
                     std::to_string(spec_.height) + " lines";
            return false;
        }
        if (!pipeline_->Finish()) return Failed();
        std::vector<uint8_t> tail;
        Put32(tail, adler_);
        if (!Chunk("IDAT", tail) || !Chunk("IEND", {})) return false;
        // fwrite may only have filled the stdio buffer, so a full disk can first show here.
        if (std::fflush(file_) != 0) return WriteFailed();
        return true;
    }

private:
    // How the samples encode light: gAMA (and cHRM for colour) for readers
    // without colour management, then sRGB or the embedded profile (iCCP).
    // Line art carries none.
    bool ColourChunks() {
        const ColourTag& tag = labels_.colour;
        if (tag.kind == ColourTag::Kind::None || spec_.sampleBits == 1) return true;
        if (tag.fileGamma > 0) {
            std::vector<uint8_t> gama;
            // PNG stores gamma times 100000: an encoding exponent of 1/2.2 becomes 45455.
            Put32(gama, static_cast<uint32_t>(std::lround(tag.fileGamma * 100000)));
            if (!Chunk("gAMA", gama)) return false;
        }
        if (tag.chromaticities && spec_.channels == 3) {
            // White D65, red, green, blue of sRGB, times 100000.
            static const uint32_t xy[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
            std::vector<uint8_t> chrm;
            for (uint32_t v : xy) Put32(chrm, v);
            if (!Chunk("cHRM", chrm)) return false;
        }
        // A file carries either sRGB or iCCP, not both, so this case returns before the profile is
        // written.
        if (tag.kind == ColourTag::Kind::Srgb) return Chunk("sRGB", std::vector<uint8_t>{0});  // perceptual
        // iCCP: a Latin-1 name of 1 to 79 bytes, a zero, the method (0,
        // deflate), the zlib-compressed profile.
        std::string name = tag.name.substr(0, 79);
        // The chunk's name field may not be empty, so an unnamed profile gets a general name.
        if (name.empty()) name = "ICC profile";
        std::vector<uint8_t> iccp(name.begin(), name.end());
        iccp.push_back(0);
        iccp.push_back(0);
        // The buffer is first sized for the worst case. compress2 then replaces packed with the
        // real length, and the second resize cuts the unused end off.
        uLongf packed = compressBound(static_cast<uLong>(tag.icc.size()));
        const size_t at = iccp.size();
        iccp.resize(at + packed);
        if (compress2(&iccp[at], &packed, tag.icc.data(), static_cast<uLong>(tag.icc.size()), 9) != Z_OK) {
            error_ = "compressing the colour profile failed";
            return false;
        }
        iccp.resize(at + packed);
        return Chunk("iCCP", iccp);
    }

    // Runs on a worker thread. It changes only its own band and reads members that stay fixed
    // after Open, so several bands can be in work at once without a lock; anything that changes
    // per image, such as adler_, belongs in Emit.
    void Compress(Band& band) {
        const size_t bpp = PixelBytes(spec_);
        // One byte more than the line, for the filter type in front of each row.
        const size_t stride = lineBytes_ + 1;
        std::vector<uint8_t> filtered(static_cast<size_t>(band.rows) * stride);
        const std::vector<uint8_t> zeros(band.previous.empty() ? lineBytes_ : 0, 0);
        const uint8_t* prev = band.previous.empty() ? zeros.data() : band.previous.data();
        for (uint32_t r = 0; r < band.rows; ++r) {
            const uint8_t* row = &band.raw[static_cast<size_t>(r) * lineBytes_];
            FilterRow(tuning_.pngFilter, row, prev, lineBytes_, bpp, &filtered[r * stride]);
            // The next row needs this one unfiltered, which is why the filtered bytes go to a
            // separate buffer and not back into band.raw.
            prev = row;
        }
        // Each band's sum starts from 1, Adler-32's initial value, as adler32_combine expects of
        // both its parts.
        band.check = static_cast<uint32_t>(adler32(1, filtered.data(),
                                                   static_cast<uInt>(filtered.size())));
        z_stream z{};
        // Negative window bits select raw deflate, without zlib header or trailer. Open and Finish
        // write those once for the whole image; a header per band would break the joined stream.
        if (deflateInit2(&z, tuning_.level, Z_DEFLATED, -15, 8, tuning_.strategy) != Z_OK) {
            band.ok = false;
            return;
        }
        // A sync flush ends with an empty stored block, so the output gets some room beyond the
        // bound for the compressed data itself.
        band.out.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = band.out.data();
        z.avail_out = static_cast<uInt>(band.out.size());
        // Z_FINISH sets the final-block mark, after which a reader stops, so only the last band
        // may use it. The others end in a sync flush, which pads to a whole byte and lets the next
        // band's blocks follow directly.
        const int rc = deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH);
        // The last band counts as done only when deflate reports the end of the stream, any other
        // when all its input has been consumed.
        band.ok = band.last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
        band.out.resize(band.out.size() - z.avail_out);
        deflateEnd(&z);
        band.raw.swap(filtered);  // its length is what the checksum covers
    }

    // Has to see the bands in image order, since both the file and the combined checksum depend on
    // it. adler32_combine needs the length of the second part: after the swap in Compress,
    // band.raw holds the filtered bytes, rows times (lineBytes_ + 1).
    bool Emit(Band& band) {
        adler_ = static_cast<uint32_t>(
            adler32_combine(adler_, band.check, static_cast<z_off_t>(band.raw.size())));
        return Chunk("IDAT", band.out);
    }

    // Writes length, type, data and CRC. The length counts the data alone, while the CRC covers
    // type and data but not the length.
    bool Chunk(const char* type, const std::vector<uint8_t>& data) {
        uint8_t head[8];
        const uint32_t n = static_cast<uint32_t>(data.size());
        head[0] = static_cast<uint8_t>(n >> 24);
        head[1] = static_cast<uint8_t>(n >> 16);
        head[2] = static_cast<uint8_t>(n >> 8);
        head[3] = static_cast<uint8_t>(n);
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        // crc32 restarts from its initial value when given a null pointer, which an empty vector
        // may hand out. Skipping the call keeps the CRC of the type for a chunk without data, such
        // as IEND.
        if (!data.empty()) crc = crc32(crc, data.data(), n);
        std::vector<uint8_t> tail;
        Put32(tail, static_cast<uint32_t>(crc));
        if (std::fwrite(head, 1, 8, file_) != 8 ||
            (n > 0 && std::fwrite(data.data(), 1, n, file_) != n) ||
            std::fwrite(tail.data(), 1, 4, file_) != 4)
            return WriteFailed();
        return true;
    }

    bool WriteFailed() {
        error_ = std::string("writing the file failed: ") + std::strerror(errno);
        return false;
    }
    // Keeps a more precise message if a failed write has already set one.
    bool Failed() {
        if (error_.empty()) error_ = "compressing or writing the image failed";
        return false;
    }

    FILE* file_;
    ImageSpec spec_;
    WriterTuning tuning_;
    ImageLabels labels_;
    size_t lineBytes_;
    uint32_t rowsPerBand_ = 1;
    uint32_t row_ = 0;
    // 1 is the Adler-32 of no data, so combining the first band onto it gives that band's own sum.
    uint32_t adler_ = 1;
    // The last line accepted, in PNG's byte layout, ready to be copied into the next band.
    std::vector<uint8_t> prev_;
    std::unique_ptr<BandPipeline> pipeline_;
};

// ---- TIFF -----------------------------------------------------------------

// TIFF: every strip is its own zlib stream, so strips are compressed on the
// worker threads (libdeflate, horizontal differencing first) and handed to
// libtiff as raw strips. The file is little-endian, the scanner's order.
class TiffWriter : public ImageWriter {
public:
    TiffWriter(FILE* file, const ImageSpec& spec, const WriterTuning& tuning, const ImageLabels& labels)
        : file_(file), spec_(spec), tuning_(tuning), labels_(labels), lineBytes_(LineBytes(spec)) {}
    ~TiffWriter() override {
        // The pipeline goes first, because its callbacks use tiff_ and this object's members; they
        // have to be over before libtiff's state is freed.
        pipeline_.reset();
        if (tiff_) {
            // An unfinished file: free libtiff's state and the descriptor.
            TIFFCleanup(tiff_);
            close(fd_);
        }
    }

    bool Open() {
        // libtiff closes the descriptor it is given: give it its own.
        const int fd = dup(fileno(file_));
        if (fd < 0) return Fail("cannot duplicate the output descriptor");
        // The l fixes little-endian order on any machine. Raw strips are not byte-swapped by
        // libtiff, so the header must match the order in which the samples arrive.
        tiff_ = TIFFFdOpen(fd, "output", "wl");
        if (!tiff_) {
            close(fd);
            return Fail("libtiff cannot open the output");
        }
        fd_ = fd;
        // TIFF's predictor 2 is horizontal differencing, 1 is none; packed one-bit pixels are not
        // differenced.
        predictor_ = spec_.sampleBits == 1 ? 1 : 2;
        rowsPerStrip_ = RowsPerBand(spec_, tuning_.bandBytes);
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, spec_.width);
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, spec_.height);
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, spec_.channels);
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, spec_.sampleBits);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC,
                     spec_.channels >= 3   ? PHOTOMETRIC_RGB
                     : spec_.sampleBits == 1 ? PHOTOMETRIC_MINISWHITE  // a set bit is dark
                                             : PHOTOMETRIC_MINISBLACK);
        if (spec_.channels == 4) {
            // The infrared channel: an extra sample of no predefined meaning.
            const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // The compression has to be set before the predictor, a tag that libtiff knows only once a
        // codec using it is selected. With raw strips the predictor tag merely informs the reader;
        // the differencing itself is done in Compress, so the two must agree.
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff_, TIFFTAG_PREDICTOR, predictor_);
        if (spec_.dpi > 0) {
            TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(spec_.dpi));
            TIFFSetField(tiff_, TIFFTAG_YRESOLUTION,
                         static_cast<float>(labels_.yDpi ? labels_.yDpi : spec_.dpi));
            TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // How the samples encode light: the ICC profile (line art has none).
        const ColourTag& tag = labels_.colour;
        if (tag.kind != ColourTag::Kind::None && spec_.sampleBits != 1 && !tag.icc.empty())
            TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(tag.icc.size()), tag.icc.data());
        // Readers use this value to place the strips, and Emit divides by it to number them, so
        // every band but the last must hold exactly this many rows.
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "xtrscan");
        pipeline_ = std::make_unique<BandPipeline>(
            Workers(tuning_), Workers(tuning_) + 2, [this](Band& b) { Compress(b); },
            [this](Band& b) { return Emit(b); });
        return true;
    }

    // Takes the line's bytes unchanged, since the file uses the scanner's sample order and marks
    // set bits of line art as dark.
    bool WriteLine(const uint8_t* line) override {
        Band& band = pipeline_->Current();
        if (band.rows == 0) band.firstRow = row_;
        band.raw.insert(band.raw.end(), line, line + lineBytes_);
        ++band.rows;
        if (++row_ > spec_.height) return Fail("more lines than the image holds");
        if (band.rows == rowsPerStrip_ || row_ == spec_.height) {
            if (!pipeline_->Submit(row_ == spec_.height)) return Fail("compressing a strip failed");
        }
        return true;
    }

    bool Finish() override {
        if (row_ != spec_.height) return Fail("the image ended early");
        // An empty text makes Fail keep the message that is already there.
        if (!pipeline_->Finish()) return Fail(error_.empty() ? "writing a strip failed" : "");
        // The directory lists where each strip lies, so it comes after the last strip. TIFFClose
        // runs whether or not this succeeded and also closes the duplicated descriptor; clearing
        // tiff_ keeps the destructor from releasing both again.
        const int rc = TIFFWriteDirectory(tiff_);
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (rc != 1) return Fail("libtiff could not write the directory");
        return true;
    }

private:
    // Works in place on the band's own rows, on a worker thread. Differencing starts afresh in
    // each row, and each strip is a complete zlib stream, so no band needs anything from another.
    void Compress(Band& band) {
        if (predictor_ == 2) {
            const size_t bpp = PixelBytes(spec_);
            const size_t channels = spec_.channels;
            for (uint32_t r = 0; r < band.rows; ++r) {
                uint8_t* row = &band.raw[static_cast<size_t>(r) * lineBytes_];
                if (spec_.sampleBits == 8) {
                    // Runs from right to left so that the left neighbour still has its original
                    // value when it is subtracted. Grey bytes 10, 12, 15 become 10, 2, 3; from
                    // left to right the last would be 15 - 2 = 13. The first pixel stays as it is.
                    for (size_t i = lineBytes_; i-- > bpp;)
                        row[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
                } else {
                    // 16-bit little-endian samples, differenced as numbers.
                    const size_t samples = lineBytes_ / 2;
                    // Subtracting whole samples lets the borrow cross the byte boundary: 256 after
                    // 255 gives 1, stored as 01 00, where byte by byte it would be 01 01. The step
                    // back is counted in samples here, not in bytes.
                    for (size_t i = samples; i-- > channels;) {
                        const uint16_t a = static_cast<uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
                        const size_t j = i - channels;
                        const uint16_t b = static_cast<uint16_t>(row[2 * j] | row[2 * j + 1] << 8);
                        const uint16_t d = static_cast<uint16_t>(a - b);
                        row[2 * i] = static_cast<uint8_t>(d);
                        row[2 * i + 1] = static_cast<uint8_t>(d >> 8);
                    }
                }
            }
        }
        // A libdeflate compressor must not be used by two threads at once and is costly to set up,
        // so each thread keeps its own for the bands that follow. It outlives this writer, hence
        // the check of the level it was made for.
        thread_local std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>
            compressor(nullptr, libdeflate_free_compressor);
        thread_local int compressorLevel = -1;
        if (!compressor || compressorLevel != tuning_.level) {
            compressor.reset(libdeflate_alloc_compressor(tuning_.level));
            compressorLevel = tuning_.level;
        }
        if (!compressor) {
            band.ok = false;
            return;
        }
        // The buffer has the worst-case size, so a result of 0 means failure and not a strip that
        // was merely hard to compress.
        band.out.resize(libdeflate_zlib_compress_bound(compressor.get(), band.raw.size()));
        const size_t n = libdeflate_zlib_compress(compressor.get(), band.raw.data(),
                                                  band.raw.size(), band.out.data(),
                                                  band.out.size());
        band.ok = n > 0;
        band.out.resize(n);
    }

    // Bands start at multiples of the strip height, so the division is exact: with 34 rows per
    // strip, the band starting at row 68 is strip 2.
    bool Emit(Band& band) {
        const uint32_t strip = band.firstRow / rowsPerStrip_;
        return TIFFWriteRawStrip(tiff_, strip, band.out.data(),
                                 static_cast<tmsize_t>(band.out.size())) >= 0;
    }

    bool Fail(const std::string& what) {
        if (!what.empty()) error_ = what;
        return false;
    }

    FILE* file_;
    ImageSpec spec_;
    WriterTuning tuning_;
    ImageLabels labels_;
    size_t lineBytes_;
    TIFF* tiff_ = nullptr;
    // The duplicated descriptor. tiff_ closes it in TIFFClose; the destructor closes it when
    // Finish did not get that far.
    int fd_ = -1;
    int predictor_ = 1;
    uint32_t rowsPerStrip_ = 1;
    uint32_t row_ = 0;
    std::unique_ptr<BandPipeline> pipeline_;
};

// ---- PNM ------------------------------------------------------------------

// PNM: P4 (line art, 1 is black as the scanner marks it), P5 grey, P6 RGB;
// 16-bit samples big-endian. Uncompressed, written as the lines come.
class PnmWriter : public ImageWriter {
public:
    PnmWriter(FILE* file, const ImageSpec& spec, const ImageLabels& labels)
        : file_(file), spec_(spec), labels_(labels) {}
    bool Open() {
        const char* magic = spec_.sampleBits == 1 ? "P4" : (spec_.channels == 3 ? "P6" : "P5");
        int rc = 0;
        // P4 has no maximum value in its header, so its size line is followed directly by the
        // pixels.
        if (spec_.sampleBits == 1) {
            rc = std::fprintf(file_, "%s\n%u %u\n", magic, spec_.width, spec_.height);
        } else {
            // PNM has no colour tag: a header comment names the encoding.
            const ColourTag& tag = labels_.colour;
            const std::string comment =
                tag.kind == ColourTag::Kind::None ? std::string() : "# encoding: " + tag.name + "\n";
            // The maximum value also tells the reader the sample size: above 255, each sample
            // takes two bytes.
            rc = std::fprintf(file_, "%s\n%s%u %u\n%u\n", magic, comment.c_str(), spec_.width,
                              spec_.height, spec_.sampleBits == 16 ? 65535u : 255u);
        }
        if (rc < 0) return WriteFailed();
        row_.resize(LineBytes(spec_));
        return true;
    }
    bool WriteLine(const uint8_t* line) override {
        const size_t n = row_.size();
        // The caller's line is read-only, so the bytes are swapped into row_, which Open sized to
        // one line.
        if (spec_.sampleBits == 16) {
            for (size_t i = 0; i + 1 < n; i += 2) {
                row_[i] = line[i + 1];
                row_[i + 1] = line[i];
            }
        } else {
            std::memcpy(row_.data(), line, n);
        }
        if (std::fwrite(row_.data(), 1, n, file_) != n) return WriteFailed();
        ++rows_;
        return true;
    }
    bool Finish() override {
        if (rows_ != spec_.height) {
            error_ = "the image ended early";
            return false;
        }
        if (std::fflush(file_) != 0) return WriteFailed();
        return true;
    }

private:
    bool WriteFailed() {
        error_ = std::string("writing the file failed: ") + std::strerror(errno);
        return false;
    }
    FILE* file_;
    ImageSpec spec_;
    ImageLabels labels_;
    std::vector<uint8_t> row_;
    uint32_t rows_ = 0;
};

}  // namespace

// Looks at the end of the path only, ignoring case, and leaves format untouched when it returns
// false. The PNM endings are equivalent: whether P4, P5 or P6 is written follows from the image's
// layout, not from the ending.
bool FormatForPath(const std::string& path, ImageFormat& format) {
    const std::string p = Lower(path);
    if (EndsWith(p, ".png")) {
        format = ImageFormat::Png;
    } else if (EndsWith(p, ".tif") || EndsWith(p, ".tiff")) {
        format = ImageFormat::Tiff;
    } else if (EndsWith(p, ".pnm") || EndsWith(p, ".pbm") || EndsWith(p, ".pgm") ||
               EndsWith(p, ".ppm")) {
        format = ImageFormat::Pnm;
    } else {
        return false;
    }
    return true;
}

// Rows are rounded up to whole bytes: 1001 one-bit pixels take (1001 + 7) / 8 = 126. Widening the
// width first keeps the product out of 32-bit arithmetic.
size_t LineBytes(const ImageSpec& spec) {
    return (static_cast<size_t>(spec.width) * spec.channels * spec.sampleBits + 7) / 8;
}

std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, std::string& error) {
    return OpenImageWriter(file, format, spec, WriterTuning{}, ImageLabels{}, error);
}

std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, const ImageLabels& labels,
                                             std::string& error) {
    return OpenImageWriter(file, format, spec, WriterTuning{}, labels, error);
}

std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, const WriterTuning& tuning,
                                             std::string& error) {
    return OpenImageWriter(file, format, spec, tuning, ImageLabels{}, error);
}

// The other overloads end up here with default tuning or labels. Returns null with error set on
// failure. The caller keeps ownership of file, which must stay open as long as the writer is in
// use.
std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, const WriterTuning& tuning,
                                             const ImageLabels& labels, std::string& error) {
    // One-bit samples are accepted for a single channel only; the writers' line-art branches test
    // the sample size alone and rely on this.
    const bool validBits = spec.sampleBits == 8 || spec.sampleBits == 16 ||
                           (spec.sampleBits == 1 && spec.channels == 1);
    if (!file || spec.width == 0 || spec.height == 0 || !validBits ||
        (spec.channels != 1 && spec.channels != 3 && spec.channels != 4)) {
        error = "invalid image size or layout";
        return nullptr;
    }
    if (spec.channels == 4 && format != ImageFormat::Tiff) {
        error = "colour with infrared needs a TIFF file (.tif)";
        return nullptr;
    }
    if (format == ImageFormat::Tiff) {
        auto w = std::make_unique<TiffWriter>(file, spec, tuning, labels);
        if (!w->Open()) {
            // The message is copied out before the return destroys the writer that holds it.
            error = w->Error();
            return nullptr;
        }
        return w;
    }
    if (format == ImageFormat::Pnm) {
        auto w = std::make_unique<PnmWriter>(file, spec, labels);
        if (!w->Open()) {
            error = w->Error();
            return nullptr;
        }
        return w;
    }
    auto w = std::make_unique<PngWriter>(file, spec, tuning, labels);
    if (!w->Open()) {
        error = w->Error();
        return nullptr;
    }
    return w;
}

// ---- OutputFile -------------------------------------------------------------

OutputFile::~OutputFile() { Discard(); }

// Drops any unfinished earlier output, then opens a temporary file beside the target. Being in the
// same directory, it is on the same file system, which the rename in Commit requires. The target
// itself is not touched until then.
bool OutputFile::Create(const std::string& target, std::string& error) {
    Discard();
    target_ = target;
    const size_t slash = target.find_last_of('/');
    // The directory keeps its slash, so the parts can simply be joined: out/scan.tif splits into
    // out/ and scan.tif, and a bare name has an empty directory.
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "'" + target + "' names a directory, not a file";
        return false;
    }
    // The temporary name adds a dot and ".part-XXXXXX" to the target's: a
    // name near the file system's limit is shortened so that it still fits.
    constexpr size_t kAdded = 1 + 12;
    long limit = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both on an error and when there is no fixed limit.
    if (limit <= 0) limit = NAME_MAX;
    // With a limit of 255, 242 bytes of the base name remain, and 242 + 13 is again 255. Only the
    // temporary name is cut; the target keeps its full one.
    const size_t room = static_cast<size_t>(limit) > kAdded ? static_cast<size_t>(limit) - kAdded : 1;
    std::string pattern = dir + "." + base.substr(0, room) + ".part-XXXXXX";
    // mkstemp writes the chosen letters over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file exclusively (no link followed) and private;
    // the finished file gets the permissions a plain new file would have.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in " + (dir.empty() ? std::string(".") : dir) + ": " +
                std::strerror(errno);
        return false;
    }
    // The umask can be read only by setting it, and it belongs to the whole process, so it is put
    // back at once. A mask of 022 gives the file mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    temp_ = name.data();
    // A signal removes it at once (interrupt.h).
    (void)RememberTemporary(temp_.c_str());
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        // fdopen takes over the descriptor only on success, so here it is still ours to close.
        // Clearing temp_ leaves Discard nothing to do later.
        close(fd);
        unlink(temp_.c_str());
        ForgetTemporary(temp_.c_str());
        temp_.clear();
        error = "cannot open the temporary output file";
        return false;
    }
    return true;
}

// Makes the written data the target file. On failure the temporary file is removed and an existing
// target stays as it was; after either result a new Create is needed before writing again.
bool OutputFile::Commit(std::string& error) {
    if (!file_) {
        error = "no output file is open";
        return false;
    }
    // The data is forced to disk before the rename, so that a crash soon afterwards does not leave
    // the target's name on an incomplete file.
    bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    // fclose stands on the left of the && so that it runs even when flushing failed; otherwise the
    // stream would leak.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) {
        error = std::string("writing ") + target_ + " failed: " + std::strerror(errno);
        Discard();
        return false;
    }
    // rename replaces an existing target in one step, so other programs see either the old file or
    // the complete new one.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = "cannot replace " + target_ + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    // From here on the temporary name no longer exists, and clearing temp_ keeps the destructor
    // from trying to remove it.
    ForgetTemporary(temp_.c_str());
    temp_.clear();
    return true;
}

// Can be called in any state and repeatedly, as each part is skipped once it is done. It removes
// only the temporary file, and after a successful Commit it does nothing.
void OutputFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        // The file is removed before its name is forgotten, so a signal arriving between the two
        // steps leaves no file behind.
        unlink(temp_.c_str());
        ForgetTemporary(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace xtrscan
