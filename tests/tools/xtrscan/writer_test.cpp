// The image writers: every format and layout written in many small bands
// (so the band joins, the checksum combination and the strip order are all
// exercised) reads back with libpng, libtiff or by hand as exactly the lines
// that went in; and OutputFile replaces its target only on Commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "image_read.h"
#include "writer_tuning.h"

using namespace xtrscan;

namespace {

// Gives each call a directory of its own, so FilesIn can count what a test leaves behind. TMPDIR
// counts only when it is an absolute path; unset, empty or relative, it gives way to /tmp. mkdtemp
// writes the chosen name over the X's in place, hence the mutable data().
std::string TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtrscan-writer-XXXXXX";
    if (!mkdtemp(pattern.data())) return "/tmp";
    return pattern;
}

// A scan-like picture: smooth gradients with noise, so every filter and
// compression path has real work.
std::vector<uint8_t> WriterPicture(const ImageSpec& spec) {
    // The seed is fixed and std::mt19937's sequence is set by the standard, so a failing case
    // fails with the same bytes on the next run.
    std::mt19937 random(7);
    std::vector<uint8_t> data(LineBytes(spec) * spec.height);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i / 7 + (i / LineBytes(spec)) * 3) + random() % 5);
    return data;
}

// One format and layout. The name becomes the test's suffix, so it has to be unique and made of
// letters and digits.
struct WriterCase {
    const char* name;
    const char* extension;
    ImageFormat format;
    uint32_t channels, sampleBits;
};

class WriterRoundTrip : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterRoundTrip, ReadsBackExactlyWhatWasWritten) {
    const WriterCase& c = GetParam();
    const ImageSpec spec{301, 97, c.channels, c.sampleBits, 600};
    const std::vector<uint8_t> picture = WriterPicture(spec);
    WriterTuning tuning;
    // At five rows a band the 97 rows make 19 full bands and a last one of two rows, so a short
    // final band is covered too.
    tuning.bandBytes = LineBytes(spec) * 5 + 3;  // five rows a band: many bands
    const std::string path = TempDir() + "/image" + c.extension;
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Create(path, error)) << error;
    auto writer = OpenImageWriter(out.File(), c.format, spec, tuning, error);
    ASSERT_TRUE(writer) << error;
    for (uint32_t y = 0; y < spec.height; ++y)
        ASSERT_TRUE(writer->WriteLine(&picture[y * LineBytes(spec)])) << writer->Error();
    // Finish has to succeed before Commit, which puts the file at the path that is read back
    // below.
    ASSERT_TRUE(writer->Finish()) << writer->Error();
    ASSERT_TRUE(out.Commit(error)) << error;

    ReadImage image;
    ASSERT_TRUE(ReadAnyImage(path, image));
    EXPECT_EQ(image.width, spec.width);
    EXPECT_EQ(image.height, spec.height);
    EXPECT_EQ(image.channels, spec.channels);
    EXPECT_EQ(image.sampleBits, spec.sampleBits);
    // PNM has no field for a resolution. The tolerance is for rounding: PNG keeps whole pixels per
    // metre, and 600 dpi becomes 23622, or 599.999 dpi.
    if (c.format != ImageFormat::Pnm) {
        EXPECT_NEAR(image.dpi, 600, 0.5);
    }
    if (c.channels == 4) {
        EXPECT_EQ(image.extraSamples, 1);
    }
    // Line art: the bits past the last pixel of a line carry no meaning.
    if (spec.sampleBits == 1) {
        for (uint32_t y = 0; y < spec.height; ++y) {
            const size_t n = LineBytes(spec);
            // Keeps the used high bits of the last byte: 301 % 8 = 5 pixels, so 0xFF << 3 gives
            // 0xF8. A width that is a multiple of 8 would give a mask of 0 and leave the last byte
            // unchecked.
            const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - spec.width % 8));
            for (size_t i = 0; i < n; ++i) {
                const uint8_t m = i + 1 == n ? mask : 0xFF;
                ASSERT_EQ(image.data[y * n + i] & m, picture[y * n + i] & m) << "line " << y;
            }
        }
    } else {
        // PNG and PNM store 16-bit samples high byte first, so this also checks that the reader
        // returns the byte order the writer was given.
        EXPECT_TRUE(image.data == picture);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriterRoundTrip,
    ::testing::Values(WriterCase{"PngLineArt", ".png", ImageFormat::Png, 1, 1},
                      WriterCase{"PngGrey8", ".png", ImageFormat::Png, 1, 8},
                      WriterCase{"PngGrey16", ".png", ImageFormat::Png, 1, 16},
                      WriterCase{"PngRgb8", ".png", ImageFormat::Png, 3, 8},
                      WriterCase{"PngRgb16", ".png", ImageFormat::Png, 3, 16},
                      WriterCase{"TiffLineArt", ".tif", ImageFormat::Tiff, 1, 1},
                      WriterCase{"TiffGrey16", ".tif", ImageFormat::Tiff, 1, 16},
                      WriterCase{"TiffRgb8", ".tif", ImageFormat::Tiff, 3, 8},
                      WriterCase{"TiffRgb16", ".tif", ImageFormat::Tiff, 3, 16},
                      WriterCase{"TiffRgbi16", ".tiff", ImageFormat::Tiff, 4, 16},
                      WriterCase{"PnmLineArt", ".pbm", ImageFormat::Pnm, 1, 1},
                      WriterCase{"PnmGrey16", ".pgm", ImageFormat::Pnm, 1, 16},
                      WriterCase{"PnmRgb8", ".ppm", ImageFormat::Pnm, 3, 8}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Writer, RefusesLayoutsTheFormatCannotHold) {
    std::string error;
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const ImageSpec rgbi{10, 10, 4, 16, 300};
    EXPECT_FALSE(OpenImageWriter(f, ImageFormat::Png, rgbi, error));
    // The message has to point to the format that does hold four channels.
    EXPECT_NE(error.find("TIFF"), std::string::npos);
    EXPECT_FALSE(OpenImageWriter(f, ImageFormat::Pnm, rgbi, error));
    EXPECT_FALSE(OpenImageWriter(f, ImageFormat::Png, ImageSpec{0, 10, 3, 8, 300}, error));
    EXPECT_FALSE(OpenImageWriter(f, ImageFormat::Tiff, ImageSpec{10, 10, 3, 1, 300}, error));
    std::fclose(f);
}

TEST(Writer, AnImageThatEndsEarlyIsNotFinished) {
    std::string error;
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The writers share one stream, which stays the test's to close. Each is promised four lines
    // and gets one, so Finish has to report failure.
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pnm}) {
        auto writer = OpenImageWriter(f, format, ImageSpec{8, 4, 1, 8, 300}, error);
        ASSERT_TRUE(writer) << error;
        const uint8_t line[8] = {};
        ASSERT_TRUE(writer->WriteLine(line));
        EXPECT_FALSE(writer->Finish());
    }
    std::fclose(f);
}

// A file that cannot be opened reads as empty, which no expectation here accepts.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts hidden files too, so a temporary file with a dotted name would show. A failed count gives
// 0, which the tests' expected 1 rejects.
size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    if (FILE* p = popen(("ls -A '" + dir + "' | wc -l").c_str(), "r")) {
        if (std::fscanf(p, "%zu", &n) != 1) n = 0;
        pclose(p);
    }
    return n;
}

TEST(OutputFile, ReplacesTheTargetOnlyOnCommit) {
    const std::string dir = TempDir();
    const std::string target = dir + "/scan.png";
    // The unnamed stream is closed at the end of this statement, so the old bytes are on disk
    // before Create.
    std::ofstream(target) << "previous";
    {
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Create(target, error)) << error;
        std::fputs("half", out.File());
        // Dropped without Commit: the target keeps its bytes, no scrap stays.
    }
    EXPECT_EQ(Contents(target), "previous");
    EXPECT_EQ(FilesIn(dir), 1u);

    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Create(target, error)) << error;
    std::fputs("new", out.File());
    ASSERT_TRUE(out.Commit(error)) << error;
    // The OutputFile is still alive here, so Commit itself must have flushed what fputs buffered.
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(OutputFile, ReplacesALinkItselfAndNeverWritesThroughIt) {
    const std::string dir = TempDir();
    const std::string elsewhere = dir + "/elsewhere";
    std::ofstream(elsewhere) << "keep";
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/scan.png").c_str()), 0);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Create(dir + "/scan.png", error)) << error;
    std::fputs("new", out.File());
    ASSERT_TRUE(out.Commit(error)) << error;
    EXPECT_EQ(Contents(elsewhere), "keep");
    // Contents follows links, so reading "new" here and "keep" above shows that the name no longer
    // leads to the other file.
    EXPECT_EQ(Contents(dir + "/scan.png"), "new");
}

TEST(OutputFile, ADirectoryThatCannotBeWrittenIsAClearError) {
    OutputFile out;
    std::string error;
    // The missing directory has to be noticed by Create, before any image data is written.
    EXPECT_FALSE(out.Create("/nonexistent-dir/scan.png", error));
    EXPECT_NE(error.find("/nonexistent-dir"), std::string::npos);
}

}  // namespace
