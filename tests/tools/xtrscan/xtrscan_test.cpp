// xtrscan end to end: the built program against the virtual scanner, each
// test in a directory of its own that is also its TMPDIR (the library's
// shared block and calibration files live there).
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "calibration_files.h"
#include "image_read.h"
#include "output_encoding.h"
#include "sim/scene/chart.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"
#include "tag_check.h"
#include "truth_fit.h"
#include "xtrscan_fixture.h"

namespace {

size_t Lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// The mean absolute difference of two 8-bit images of one size, per sample.
double MeanDifference(const ReadImage& a, const ReadImage& b) {
    if (a.data.size() != b.data.size() || a.data.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    return sum / a.data.size();
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

TEST_F(Xtrscan, UsageErrorsGiveOneClearLineAndStatusTwo) {
    const UsageCase cases[] = {
        {{}, "usage"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"scan", "--output", "a.png", "--bogus"}, "unknown option '--bogus'"},
        {{"scan", "--output", "a.png", "--resolution", "500"},
         "not one of the scanner's resolutions: 75, 150, 300, 600, 1200, 2400, 4800, 4800x9600"},
        {{"scan", "--output", "a.png", "--resolution", "2400x4800"}, "not one of the scanner's resolutions"},
        {{"scan", "--output", "a.png", "--resolution", "4800x"}, "--resolution wants a whole number"},
        {{"scan", "--output", "a.png", "--linear", "--gamma", "2.2"}, "give either --linear or --gamma"},
        {{"scan", "--output", "a.png", "--resolution"}, "--resolution needs a value"},
        {{"scan", "--output", "a.png", "--mode", "sepia"}, "--mode wants color, gray or lineart"},
        {{"scan", "--output", "a.png", "--depth", "12"}, "--depth wants 8 or 16"},
        {{"scan", "--output", "a.png", "--source", "xray"}, "--source wants reflective"},
        {{"scan"}, "scan needs --output FILE"},
        {{"scan", "--output", "a.jpg"}, "--output wants a .png, .tif, .tiff or .pnm file"},
        {{"scan", "--output", "a.png", "-l", "250"}, "starts outside the source's area"},
        {{"scan", "--output", "a.png", "-l", "100", "-x", "150"}, "reaches outside the source's area"},
        {{"scan", "--output", "a.png", "--area", "1,2,3"}, "--area wants LEFT,TOP,WIDTH,LENGTH"},
        {{"scan", "--output", "a.png", "-x", "0.1"}, "the area is too small"},
        {{"scan", "--output", "a.png", "--frame", "2"}, "--frame and --batch are for film scans"},
        {{"scan", "--output", "a.png", "--source", "film", "--frame", "13"}, "--frame wants a whole number from 1 to 12"},
        {{"scan", "--output", "a.png", "--source", "film", "--frame", "1", "--holder", "disc"}, "--holder wants 35mm"},
        {{"scan", "--output", "a.png", "--threshold", "100"}, "--threshold belongs to --mode lineart"},
        {{"scan", "--output", "a.png", "--mode", "lineart", "--threshold", "300"}, "--threshold wants a whole number from 0 to 255"},
        {{"scan", "--output", "a.png", "--gamma", "0"}, "--gamma wants a number from 0.1 to 10"},
        {{"scan", "--output", "a.png", "--source", "rgbi"}, "rgbi scans need a TIFF file"},
        {{"scan", "--output", "a.png", "--source", "infrared", "--mode", "color"}, "infrared scans are grey"},
        {{"calibrate", "--source", "film", "--resolution", "300"}, "--resolution applies to reflective"},
        {{"lamp", "blink"}, "lamp wants on, off or status"},
        {{"buttons", "--count", "x"}, "--count wants a whole number"},
        {{"scan", "--output", "a.png", "--clean"}, "--clean works on colour film"},
        {{"scan", "--output", "a.png", "--source", "film", "--mode", "gray", "--clean"}, "--clean works on colour film"},
        {{"scan", "--output", "a.png", "--source", "infrared", "--depth", "16"}, "infrared scans are 8-bit"},
    };
    for (const UsageCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const Outcome r = Xtr(c.args);
        EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\n" << r.err;
        if (!c.args.empty()) {
            EXPECT_EQ(Lines(r.err), 1u) << joined << "\n" << r.err;
        }
        EXPECT_FALSE(std::ifstream(Path("a.png")).good()) << joined;
    }
}

TEST_F(Xtrscan, EveryCommandHasHelp) {
    for (const char* command : {"list", "info", "calibrate", "scan", "preview", "buttons", "lamp", "test"}) {
        const Outcome r = Xtr({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("usage: xtrscan ") + command, 0), 0u) << r.out;
    }
    const Outcome r = Xtr({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("xtrscan scan"), std::string::npos);
}

TEST_F(Xtrscan, DeviceErrorsExitOneWithTheStatusInWords) {
    Outcome r = Xtr({"info", "--device", "usb:ffff:ffff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a supported scanner (0x0101)"), std::string::npos) << r.err;
    r = Xtr({"scan", "--device", "sim:tpu=0", "--source", "film", "--resolution", "75", "--output", "f.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("transparency unit is not connected (0x6B01)"), std::string::npos) << r.err;
}

// A bring-up that fails on the profile names the profile file the library
// read (XTRB5152.ini in the current directory), so the user knows what to fix.
TEST_F(Xtrscan, ProfileErrorsNameTheProfileFile) {
    std::string tooFine = Slurp(PROFILE_SOURCE);
    const size_t unitDpi = tooFine.find("UnitDpi=4800");
    ASSERT_NE(unitDpi, std::string::npos);
    tooFine.replace(unitDpi, 12, "UnitDpi=9601");
    struct Case {
        std::string text;
        const char* words;
    };
    const Case cases[] = {
        {"[Other]\nA=1\n", "the profile has no [Init] section (0x9B04)"},
        {tooFine, "beyond the device's limits (0x9B0D)"},
    };
    for (const Case& c : cases) {
        std::ofstream(Path("XTRB5152.ini"), std::ios::binary) << c.text;
        const std::vector<std::string> commands[] = {{"info"}, {"scan", "--quiet", "--output", "a.png"}};
        for (const auto& command : commands) {
            const Outcome r = Xtr(command);
            EXPECT_EQ(r.status, 1) << command[0] << "\n" << r.err;
            const std::string line = r.err.substr(r.err.rfind("xtrscan "));
            EXPECT_NE(line.find(c.words), std::string::npos) << r.err;
            EXPECT_NE(line.find("; profile: " + dir_ + "/XTRB5152.ini\n"), std::string::npos) << r.err;
            EXPECT_EQ(Lines(line), 1u) << r.err;
        }
    }
}

// Scans in three formats and layouts; each file decodes to the size,
// depth, channels and resolution asked for and matches the truth.
struct ScanCase {
    const char* output;
    std::vector<std::string> options;
    uint32_t channels, sampleBits;
};

TEST_F(Xtrscan, ScansMatchTheTruthInEveryFormat) {
    const ScanCase cases[] = {
        {"colour.png", {"--resolution", "150"}, 3, 8},
        {"grey16.tif", {"--resolution", "150", "--mode", "gray", "--depth", "16"}, 1, 16},
        {"lineart.pnm", {"--resolution", "300", "--mode", "lineart", "--threshold", "100"}, 1, 1},
    };
    for (const ScanCase& c : cases) {
        std::vector<std::string> args{"scan", "--device", "sim:noise=0", "-l", "10", "-t", "20",
                                      "-x", "50.8", "-y", "25.4", "--output", c.output,
                                      "--truth", std::string("truth-") + c.output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = Xtr(args);
        ASSERT_EQ(r.status, 0) << c.output << "\n" << r.err;
        ReadImage scan, truth;
        ASSERT_TRUE(ReadAnyImage(Path(c.output), scan)) << c.output;
        ASSERT_TRUE(ReadAnyImage(Path(std::string("truth-") + c.output), truth)) << c.output;
        const uint32_t dpi = c.sampleBits == 1 ? 300 : 150;
        EXPECT_EQ(scan.width, 2 * dpi) << c.output;
        EXPECT_EQ(scan.height, dpi) << c.output;
        EXPECT_EQ(scan.channels, c.channels) << c.output;
        EXPECT_EQ(scan.sampleBits, c.sampleBits) << c.output;
        if (c.sampleBits != 1) {
            EXPECT_NEAR(scan.dpi, dpi, 0.5) << c.output;
        }
        EXPECT_NE(r.out.find(std::string(c.output) + ": " + std::to_string(2 * dpi) + " x " +
                             std::to_string(dpi) + " pixels"),
                  std::string::npos)
            << r.out;
        if (c.sampleBits == 8) {
            EXPECT_LT(MeanDifference(scan, truth), 20.0) << c.output;
        }
    }
}

// ---- How files encode their values ----

// The mean of channel `c` over the pixels of `image` in [x0, x1) x [y0, y1),
// in levels of its own depth.
double MeanOver(const ReadImage& image, uint32_t c, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    double sum = 0, n = 0;
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            const size_t i = (size_t{y} * image.width + x) * image.channels + c;
            sum += image.sampleBits == 16 ? image.data[2 * i] | image.data[2 * i + 1] << 8 : image.data[i];
            n += 1;
        }
    }
    return n > 0 ? sum / n : 0;
}

// The mean absolute difference of two images of one layout, in 8-bit levels
// (16-bit samples divided by 257).
double MeanLevelDifference(const ReadImage& a, const ReadImage& b) {
    if (a.data.size() != b.data.size() || a.data.empty() || a.sampleBits != b.sampleBits) return 1e9;
    double sum = 0;
    size_t n = 0;
    if (a.sampleBits == 16) {
        for (size_t i = 0; i + 1 < a.data.size(); i += 2, ++n)
            sum += std::abs((a.data[i] | a.data[i + 1] << 8) - (b.data[i] | b.data[i + 1] << 8)) / 257.0;
    } else {
        for (size_t i = 0; i < a.data.size(); ++i, ++n) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    }
    return sum / n;
}

// Every file says how its values are encoded, and says it truly: 8-bit files
// sRGB by default, 16-bit linear, --linear and --gamma as asked, grey with
// grey profiles, line art untagged; the truth beside each encoded and tagged
// the same and matching the scan's levels (a truth left linear beside an
// sRGB scan differs by tens of levels). Tags read back with libpng and
// libtiff, profiles with Little CMS.
TEST_F(Xtrscan, FilesSayHowTheirValuesAreEncoded) {
    using xtrscan::Transfer;
    struct Case {
        const char* output;
        std::vector<std::string> options;
        Transfer transfer;
        double gamma;
        uint32_t channels, sampleBits;
        const char* summary;
    };
    const Case cases[] = {
        {"srgb.png", {}, Transfer::Srgb, 1, 3, 8, "8-bit colour sRGB"},
        {"linear16.png", {"--depth", "16"}, Transfer::Linear, 1, 3, 16, "16-bit colour linear"},
        {"linear8.png", {"--linear"}, Transfer::Linear, 1, 3, 8, "8-bit colour linear"},
        {"gamma18.png", {"--gamma", "1.8"}, Transfer::Gamma, 1.8, 3, 8, "8-bit colour gamma 1.8"},
        {"grey16g.png", {"--mode", "gray", "--depth", "16", "--gamma", "2.2"}, Transfer::Gamma, 2.2, 1, 16,
         "16-bit grey gamma 2.2"},
        {"grey.tif", {"--mode", "gray"}, Transfer::Srgb, 1, 1, 8, "8-bit grey sRGB"},
        {"colour16.tif", {"--depth", "16"}, Transfer::Linear, 1, 3, 16, "16-bit colour linear"},
        {"gamma24.tif", {"--depth", "16", "--gamma", "2.4"}, Transfer::Gamma, 2.4, 3, 16, "16-bit colour gamma 2.4"},
        {"srgb.pnm", {}, Transfer::Srgb, 1, 3, 8, "8-bit colour sRGB"},
        {"lineart.png", {"--mode", "lineart"}, Transfer::Linear, 1, 1, 1, "line art"},
        {"lineart.tif", {"--mode", "lineart"}, Transfer::Linear, 1, 1, 1, "line art"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string truthName = std::string("truth-") + c.output;
        std::vector<std::string> args{"scan", "--device", "sim:noise=0", "--resolution", "75", "-l", "10", "-t", "70",
                                      "-x", "100", "-y", "25", "--output", c.output, "--truth", truthName};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = Xtr(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(", ") + c.summary + ", 75 dpi"), std::string::npos) << r.out;
        const FileTags scan = ReadAnyTags(Path(c.output)), truth = ReadAnyTags(Path(truthName));
        ASSERT_TRUE(scan.read && truth.read);
        // The truth is tagged as the scan is.
        EXPECT_EQ(scan.icc, truth.icc);
        EXPECT_EQ(scan.srgb, truth.srgb);
        EXPECT_EQ(scan.fileGamma, truth.fileGamma);
        EXPECT_EQ(scan.comment, truth.comment);
        const std::string name(c.output);
        const bool png = name.find(".png") != std::string::npos, tif = name.find(".tif") != std::string::npos;
        const xtrscan::OutputEncoding encoding{c.transfer, c.gamma, c.sampleBits};
        if (c.sampleBits == 1) {
            EXPECT_FALSE(scan.srgb);
            EXPECT_EQ(scan.fileGamma, 0.0);
            EXPECT_FALSE(scan.chromaticities);
            EXPECT_TRUE(scan.icc.empty());
        } else if (png) {
            EXPECT_EQ(scan.srgb, c.transfer == Transfer::Srgb);
            if (scan.srgb) {
                EXPECT_EQ(scan.srgbIntent, 0);
                EXPECT_TRUE(scan.icc.empty()) << "sRGB and iCCP together";
            } else {
                const ProfileCheck check = CheckProfile(scan.icc, encoding, c.channels == 3);
                EXPECT_TRUE(check.ok) << check.problem;
                EXPECT_LT(check.curveError, 0.002);
                EXPECT_LT(check.roundTripError, 1.0);
                EXPECT_EQ(scan.iccName, check.description);
            }
            EXPECT_NEAR(scan.fileGamma, c.transfer == Transfer::Srgb ? 0.45455 : 1 / c.gamma, 1e-5);
            EXPECT_EQ(scan.chromaticities, c.channels == 3);
            if (scan.chromaticities) {
                EXPECT_NEAR(scan.white[0], 0.3127, 1e-6);
                EXPECT_NEAR(scan.red[0], 0.64, 1e-6);
                EXPECT_NEAR(scan.green[1], 0.60, 1e-6);
                EXPECT_NEAR(scan.blue[1], 0.06, 1e-6);
            }
        } else if (tif) {
            const ProfileCheck check = CheckProfile(scan.icc, encoding, c.channels == 3);
            EXPECT_TRUE(check.ok) << check.problem;
            EXPECT_LT(check.curveError, 0.002);
            EXPECT_LT(check.roundTripError, 1.0);
        } else {
            EXPECT_EQ(scan.comment, "# encoding: sRGB");
        }
        ReadImage image, truthImage;
        ASSERT_TRUE(ReadAnyImage(Path(c.output), image));
        ASSERT_TRUE(ReadAnyImage(Path(truthName), truthImage));
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.sampleBits, c.sampleBits);
        if (c.sampleBits != 1) {
            EXPECT_LT(MeanLevelDifference(image, truthImage), 4.0);
        }
    }
}

// An 8-bit sRGB scan: the scanner reduces 16 to 8 bits through the sRGB
// curve, so the chart's dark wedge steps (6 % and 3 % land on codes 14 and
// 7 in an 8-bit linear file) keep their levels, those of the truth encoded
// the same way; and the scanner's encoding is the software encoder's: the
// same window scanned linear at 16 bits and encoded in software gives the
// same levels.
TEST_F(Xtrscan, EightBitSrgbScansKeepTheShadows) {
    using namespace xtr::sim::chart;
    // The wedge's last eight steps (0.06 down to 0.005), 75 dpi.
    const std::vector<std::string> window = {"--device", "sim:noise=0,warm=1", "--resolution", "75", "-l", "94",
                                             "-t", "77", "-x", "81", "-y", "10"};
    auto scan = [&](std::vector<std::string> more) {
        std::vector<std::string> args{"scan"};
        args.insert(args.end(), window.begin(), window.end());
        args.insert(args.end(), more.begin(), more.end());
        return Xtr(args);
    };
    ASSERT_EQ(Xtr({"calibrate", "--device", "sim:noise=0,warm=1", "--resolution", "75"}).status, 0);
    Outcome r = scan({"--output", "srgb.png", "--truth", "truth.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = scan({"--depth", "16", "--output", "linear.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadImage srgb, truth, linear;
    ASSERT_TRUE(ReadPngFile(Path("srgb.png"), srgb));
    ASSERT_TRUE(ReadPngFile(Path("truth.png"), truth));
    ASSERT_TRUE(ReadPngFile(Path("linear.png"), linear));
    ASSERT_EQ(srgb.width, linear.width);
    ASSERT_EQ(srgb.height, linear.height);

    const xtrscan::OutputEncoder encoder(xtrscan::ChooseEncoding(8, false, 0));
    size_t off = 0;
    const size_t samples = srgb.data.size();
    for (size_t i = 0; i < samples; ++i) {
        const uint16_t v = static_cast<uint16_t>(linear.data[2 * i] | linear.data[2 * i + 1] << 8);
        off += std::abs(int(encoder.Encode(v)) - int(srgb.data[i])) > 1;
    }
    EXPECT_LT(off * 1000, samples) << off << " of " << samples << " samples differ by more than a level";

    // Each step's middle: 8 units of the wedge start 94 mm in from x = 0.
    const double stepMm = kWedgeStep / 4800.0 * 25.4;
    double previous = 256;
    for (int step = 8; step < 16; ++step) {
        const double mid = (kWedgeX + (step + 0.5) * kWedgeStep) / 4800.0 * 25.4 - 94;
        const uint32_t x0 = static_cast<uint32_t>((mid - stepMm / 4) / 25.4 * 75);
        const uint32_t x1 = static_cast<uint32_t>((mid + stepMm / 4) / 25.4 * 75);
        const double level = MeanOver(srgb, 1, x0, x1, 4, srgb.height - 4);
        const double want = MeanOver(truth, 1, x0, x1, 4, srgb.height - 4);
        const double encoded = 255 * xtrscan::EncodeLevel(encoder.Encoding(), WedgeValue(step));
        EXPECT_NEAR(want, encoded, 1.0) << "step " << step << ": the truth is not encoded";
        // In linear light the scan keeps the scanner's own small dark
        // offset (under 1 % of white: a level of an 8-bit linear file, which
        // the sRGB curve magnifies in the deepest shadows).
        EXPECT_NEAR(xtrscan::DecodeLevel(encoder.Encoding(), level / 255),
                    xtrscan::DecodeLevel(encoder.Encoding(), want / 255), 0.01) << "step " << step;
        EXPECT_LT(level, previous - 2) << "step " << step << " merges with the one before";
        previous = level;
    }
}

// 4800 x 9600 dpi: the same window as at 4800 dpi, as many pixels across and
// twice the lines, each line the scene half a unit further down: it matches
// the truth rendered at 4800 x 9600 in place (a leaning edge, whose position
// between lines only 9600 lines per inch resolve) and the file says 9600
// down.
TEST_F(Xtrscan, FortyEightByNinetySixHundredScansTwiceTheLines) {
    // The bottom left corner of the square whose bottom edge leans: a
    // vertical edge places the columns, the leaning one the lines.
    const std::vector<std::string> window = {"--device", "sim:noise=0,warm=1", "-l", "164", "-t", "49.6",
                                             "-x", "2.5", "-y", "2.5", "--mode", "gray"};
    auto scan = [&](const std::string& resolution, const std::string& name) {
        std::vector<std::string> args{"scan", "--resolution", resolution, "--output", name, "--truth", "truth-" + name};
        args.insert(args.end(), window.begin(), window.end());
        return Xtr(args);
    };
    Outcome r = scan("4800", "single.png");
    ASSERT_EQ(r.status, 0) << r.err;
    r = scan("4800x9600", "double.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("at 4800x9600 dpi"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(", 4800x9600 dpi, "), std::string::npos) << r.out;
    ReadImage single, twice, truth;
    ASSERT_TRUE(ReadPngFile(Path("single.png"), single));
    ASSERT_TRUE(ReadPngFile(Path("double.png"), twice));
    ASSERT_TRUE(ReadPngFile(Path("truth-double.png"), truth));
    EXPECT_EQ(twice.width, single.width);
    EXPECT_EQ(twice.height, 2 * single.height);
    EXPECT_EQ(truth.width, twice.width);
    EXPECT_EQ(truth.height, twice.height);
    EXPECT_NEAR(twice.dpi, 4800, 1);
    EXPECT_NEAR(twice.yDpi, 9600, 1);
    const auto plane = [](const ReadImage& image) {
        return xtrscan::ChannelPlane(image.data.data(), static_cast<uint32_t>(image.LineBytes()), image.width,
                                     image.height, 8, 0);
    };
    const xtrscan::BestFit fit = xtrscan::BestShift(plane(twice), plane(truth), 8, 8, xtrscan::ByCorrelation);
    EXPECT_GT(fit.fit.correlation, 0.98);
    EXPECT_NEAR(fit.fit.gain, 1.0, 0.1);
    EXPECT_LE(std::fabs(fit.dx), 0.5) << "columns out of place";
    EXPECT_LE(std::fabs(fit.dy), 1.0) << "lines out of place";
    // The 4800-dpi truth with every line twice fits worse: the lines between
    // are the scene's, not copies.
    ReadImage truthSingle;
    ASSERT_TRUE(ReadPngFile(Path("truth-single.png"), truthSingle));
    ReadImage doubled = truthSingle;
    doubled.height *= 2;
    doubled.data.clear();
    for (uint32_t y = 0; y < truthSingle.height; ++y) {
        const auto row = truthSingle.data.begin() + static_cast<ptrdiff_t>(y * truthSingle.LineBytes());
        for (int k = 0; k < 2; ++k) doubled.data.insert(doubled.data.end(), row, row + static_cast<ptrdiff_t>(truthSingle.LineBytes()));
    }
    const xtrscan::BestFit copies = xtrscan::BestShift(plane(twice), plane(doubled), 8, 8, xtrscan::ByCorrelation);
    EXPECT_LT(fit.fit.residual, copies.fit.residual);
}

TEST_F(Xtrscan, AFailedScanKeepsThePreviousFile) {
    std::ofstream(Path("keep.png")) << "the user's earlier scan";
    // The link drops during the scan's bulk transfers.
    const Outcome r = Xtr({"scan", "--device", "sim:warm=1,fail=bulk@40", "--resolution", "150",
                       "--output", "keep.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Slurp(Path("keep.png")), "the user's earlier scan");
    // No partial file is left beside it.
    std::string files;
    if (FILE* p = popen(("ls -A '" + dir_ + "'").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) files += buf;
        pclose(p);
    }
    EXPECT_EQ(files.find(".part"), std::string::npos) << files;
}

TEST_F(Xtrscan, ProgressIsPlainLinesWithoutATerminal) {
    const Outcome r = Xtr({"scan", "--resolution", "75", "-x", "25.4", "-y", "25.4", "--output", "p.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find("\033"), std::string::npos);
    EXPECT_NE(r.err.find("warming the reflective lamp\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pass"), std::string::npos) << r.err;  // warm-up is one stage
    EXPECT_LE(Lines(r.err), 8u) << r.err;
    EXPECT_EQ(Lines(r.out), 1u) << r.out;  // the summary

    const Outcome quiet = Xtr({"scan", "--quiet", "--resolution", "75", "-x", "25.4", "-y", "25.4",
                           "--output", "q.png"});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Xtrscan, ProgressRewritesOneLineOnATerminal) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(126);
        setenv("TMPDIR", dir_.c_str(), 1);
        execl(XTRSCAN, XTRSCAN, "scan", "--resolution", "300", "-x", "100", "-y", "100",
              "--output", "t.png", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find("\rwarming the reflective lamp  pass "), std::string::npos) << screen;
    EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
    // Before the summary every stage shares one line; only the profile in
    // use has a line of its own, first.
    const size_t summary = screen.find("t.png: ");
    ASSERT_NE(summary, std::string::npos) << screen;
    const std::string before = screen.substr(0, summary);
    ASSERT_EQ(before.rfind("profile: the built-in profile", 0), 0u) << screen;
    EXPECT_EQ(before.find('\n', before.find('\n') + 1), std::string::npos) << screen;
}

TEST_F(Xtrscan, CalibrateThenInfoReportsTheCalibration) {
    Outcome r = Xtr({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("resolutions     75, 150, 300, 600, 1200, 2400, 4800, 4800x9600 dpi"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("film unit       attached"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("holder 35mm     12 frames of 24.0 x 36.0 mm"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reflective up to 1200 dpi  not calibrated"), std::string::npos) << r.out;

    r = Xtr({"calibrate", "--resolution", "300"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("calibrated reflective at 600 dpi"), std::string::npos) << r.out;

    r = Xtr({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("reflective up to 1200 dpi  calibrated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reflective 4800 dpi        not calibrated"), std::string::npos) << r.out;
}

// info names the sensor defects each stored calibration found, per
// channel: the counts the library's finder gives for the files the
// calibrations wrote (the virtual unit has dead, weak and hot pixels in
// every colour), and nothing for a set not calibrated.
TEST_F(Xtrscan, InfoReportsTheSensorDefectsOfEachStoredCalibration) {
    Outcome r = Xtr({"info", "--device", "sim:warm=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("sensor defects"), std::string::npos) << r.out;

    ASSERT_EQ(Xtr({"calibrate", "--device", "sim:warm=1"}).status, 0);
    ASSERT_EQ(Xtr({"calibrate", "--device", "sim:warm=1", "--source", "film"}).status, 0);
    r = Xtr({"info", "--device", "sim:warm=1"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The same files read in this process (its TMPDIR for the moment).
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    setenv("TMPDIR", dir_.c_str(), 1);
    const std::vector<xtrscan::StoredCalibration> stored = xtrscan::StoredCalibrations();
    if (saved) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    size_t reported = 0;
    for (const auto& c : stored) {
        SCOPED_TRACE(c.name);
        char line[160];
        std::snprintf(line, sizeof line, "sensor defects  %-26s red %zu, green %zu, blue %zu\n", c.name,
                      c.defects[0], c.defects[1], c.defects[2]);
        const bool calibrated = c.set != 9;  // every set but infrared
        EXPECT_EQ(c.state, calibrated ? xtrscan::StoredCalibration::State::Ok
                                      : xtrscan::StoredCalibration::State::Missing);
        EXPECT_EQ(r.out.find(line) != std::string::npos, calibrated) << line << r.out;
        if (!calibrated) continue;
        ++reported;
        for (int k = 0; k < 3; ++k) EXPECT_GT(c.defects[k], 0u) << "channel " << k;
    }
    EXPECT_EQ(reported, 4u);
}

TEST_F(Xtrscan, AScanCalibratesWhenNoCalibrationExistsAndSaysSo) {
    Outcome r = Xtr({"scan", "--resolution", "75", "-x", "25.4", "-y", "25.4", "--output", "c.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no calibration yet: calibrating reflective at 600 dpi"), std::string::npos) << r.err;
    // The second scan finds the calibration; --recalibrate forces another.
    r = Xtr({"scan", "--resolution", "75", "-x", "25.4", "-y", "25.4", "--output", "c.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("calibrating"), std::string::npos) << r.err;
    r = Xtr({"scan", "--recalibrate", "--resolution", "75", "-x", "25.4", "-y", "25.4", "--output", "c.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("recalibrating reflective"), std::string::npos) << r.err;
}

// The colour pass leaves the carriage returning home; the infrared pass
// waits for it (the device moves on in real time between calls).
TEST_F(Xtrscan, RgbiWritesOneFourChannelTiffRegisteredWithTheColour) {
    const Outcome r = Xtr({"scan", "--source", "rgbi", "--resolution", "150", "-x", "24", "-y", "36",
                       "--output", "frame.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadImage image;
    ASSERT_TRUE(ReadTiffFile(Path("frame.tif"), image));
    EXPECT_EQ(image.channels, 4u);
    EXPECT_EQ(image.sampleBits, 16u);
    EXPECT_EQ(image.extraSamples, 1);
    EXPECT_EQ(image.width, 24 * 150 * 10 / 254u);
    EXPECT_NEAR(image.dpi, 150, 0.5);
    // The infrared channel carries light (the dyes are clear to infrared).
    double ir = 0;
    const size_t pixels = image.data.size() / 8;
    for (size_t p = 0; p < pixels; ++p) ir += image.data[p * 8 + 6] | image.data[p * 8 + 7] << 8;
    EXPECT_GT(ir / pixels, 8000.0);
    // Linear (16 bits), tagged with the linear-RGB profile.
    const ProfileCheck check = CheckProfile(ReadTiffTags(Path("frame.tif")).icc,
                                            xtrscan::ChooseEncoding(16, false, 0), true);
    EXPECT_TRUE(check.ok) << check.problem;
    EXPECT_LT(check.curveError, 0.002);
}

// The film passes of --clean scan linear and are encoded in software; the
// result is the 8-bit sRGB scan the scanner's tone curve gives (film
// without dust, so the cleaning changes nothing), and tagged alike.
TEST_F(Xtrscan, CleanedFilmIsEncodedAsTheScannerEncodesIt) {
    const std::string ramp = Path("ramp.png");
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 800;
        image.height = 600;
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> pixels(size_t{800} * 600 * 3);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 3 % 800) * 255 / 799);
        ASSERT_NE(png_image_write_to_file(&image, ramp.c_str(), 0, pixels.data(), 0, nullptr), 0);
    }
    const std::string device = "sim:noise=0,warm=1,filmdpi=300,film=" + ramp;
    const std::vector<std::string> frame = {"scan", "--device", device, "--source", "film", "--frame", "1",
                                            "--resolution", "150"};
    auto scan = [&](std::vector<std::string> more) {
        std::vector<std::string> args = frame;
        args.insert(args.end(), more.begin(), more.end());
        return Xtr(args);
    };
    ASSERT_EQ(Xtr({"calibrate", "--device", device, "--source", "film"}).status, 0);
    ASSERT_EQ(Xtr({"calibrate", "--device", device, "--source", "infrared"}).status, 0);
    Outcome r = scan({"--output", "plain.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = scan({"--clean", "--output", "clean.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadImage plain, clean;
    ASSERT_TRUE(ReadPngFile(Path("plain.png"), plain));
    ASSERT_TRUE(ReadPngFile(Path("clean.png"), clean));
    ASSERT_EQ(plain.data.size(), clean.data.size());
    size_t off = 0;
    for (size_t i = 0; i < plain.data.size(); ++i) off += std::abs(int(plain.data[i]) - int(clean.data[i])) > 1;
    EXPECT_LT(off * 100, plain.data.size()) << off << " of " << plain.data.size() << " samples differ";
    EXPECT_LT(MeanLevelDifference(plain, clean), 0.5);
    const FileTags plainTags = ReadPngTags(Path("plain.png")), cleanTags = ReadPngTags(Path("clean.png"));
    EXPECT_TRUE(plainTags.srgb);
    EXPECT_TRUE(cleanTags.srgb);
}

TEST_F(Xtrscan, BatchWritesOneFilePerFrame) {
    const Outcome r = Xtr({"scan", "--source", "film", "--batch", "--holder", "slide", "--resolution",
                       "75", "--output", "slide.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int frame = 1; frame <= 4; ++frame) {
        ReadImage image;
        char name[32];
        std::snprintf(name, sizeof name, "slide-frame%02d.png", frame);
        ASSERT_TRUE(ReadPngFile(Path(name), image)) << name;
        EXPECT_EQ(image.width, 6614u * 75 / 4800) << name;
        EXPECT_EQ(image.height, 4346u * 75 / 4800) << name;
    }
}

TEST_F(Xtrscan, ServiceCommandsRunOnTheVirtualScanner) {
    Outcome r = Xtr({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("sim ", 0), 0u) << r.out;
    r = Xtr({"test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("self-test passed"), std::string::npos);
    r = Xtr({"lamp", "on", "--source", "film"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("film lamp on and warm"), std::string::npos);
    r = Xtr({"lamp", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("lamp selected"), std::string::npos) << r.out;
    r = Xtr({"lamp", "off"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Xtr({"preview", "--output", "preview.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadImage image;
    ASSERT_TRUE(ReadPngFile(Path("preview.png"), image));
    EXPECT_EQ(image.width, 40832u * 75 / 4800);
}

// The script's press comes in the device's time, which runs on while the
// front end waits between reads.
TEST_F(Xtrscan, ButtonsReportsThePressesOfTheScript) {
    // Pressed a second into the machine's life: after the bring-up, so the
    // front end's reads see the press and the release.
    Outcome r = Xtr({"buttons", "--device", "sim:buttons=2:1000-1300", "--timeout", "60"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "button 2\n");
    r = Xtr({"buttons", "--timeout", "0.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no button pressed"), std::string::npos) << r.err;
}

// On film with dust, --clean brings the pixels under the dust back to what
// lies under it, the dust-free truth, and leaves the rest of the image as
// the same scan without cleaning delivers it. A calibrated film scan maps the
// open light to the film white target of its calibration (0xF000, 0xF300,
// 0xF000 of 65535 in the built-in profile, not to 65535: headroom above the
// film's clearest parts), so film levels are the truth's times that target;
// the gain of each channel is fitted on the undamaged pixels and must be the
// target's. The dust is where the truths with and without it differ, or
// where a scan of the same film without dust differs from the dusty one (the
// sensor's box reaches a little further than the truth's).
TEST_F(Xtrscan, CleanRestoresWhatLiesUnderTheDustAndNothingElse) {
    // Calibrated first, with the same warm lamps as the scans: a calibration
    // made under a lamp still warming up would make every later scan under a
    // fully warm one brighter by as much as the lamp gained.
    const std::string warm = "sim:warm=1";
    ASSERT_EQ(Xtr({"calibrate", "--device", warm, "--source", "film"}).status, 0);
    ASSERT_EQ(Xtr({"calibrate", "--device", warm, "--source", "infrared"}).status, 0);
    auto scan = [&](const std::string& device, std::vector<std::string> more) {
        std::vector<std::string> args{"scan", "--device", device, "--source", "film", "--frame", "1",
                                      "--resolution", "300", "--linear"};
        args.insert(args.end(), more.begin(), more.end());
        return Xtr(args);
    };
    const std::string dusty = "sim:dust=40,warm=1";
    Outcome r = scan(warm, {"--output", "reference.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = scan(dusty, {"--output", "dirty.png", "--truth", "dusty-truth.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = scan(dusty, {"--clean", "--output", "clean.png", "--truth", "under-dust.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pixels under dust or scratches"), std::string::npos) << r.err;

    ReadImage reference, dirty, clean, dustyTruth, under;
    ASSERT_TRUE(ReadPngFile(Path("reference.png"), reference));
    ASSERT_TRUE(ReadPngFile(Path("dirty.png"), dirty));
    ASSERT_TRUE(ReadPngFile(Path("clean.png"), clean));
    ASSERT_TRUE(ReadPngFile(Path("dusty-truth.png"), dustyTruth));
    ASSERT_TRUE(ReadPngFile(Path("under-dust.png"), under));
    for (const ReadImage* image : {&reference, &clean, &dustyTruth, &under}) {
        ASSERT_EQ(image->data.size(), dirty.data.size());
        ASSERT_EQ(image->channels, 3u);
    }

    auto farthest = [](const ReadImage& a, const ReadImage& b, size_t p) {
        int d = 0;
        for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.data[p * 3 + c]) - int(b.data[p * 3 + c])));
        return d;
    };
    const size_t pixels = dirty.data.size() / 3;
    std::vector<bool> dust(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        dust[p] = farthest(dustyTruth, under, p) > 2 || farthest(dirty, reference, p) > 2;
    }

    // Each channel's gain from the dust-free truth to the scan, fitted on the
    // undamaged pixels.
    double gain[3];
    const double target[3] = {0xF000 / 65535.0, 0xF300 / 65535.0, 0xF000 / 65535.0};
    for (size_t c = 0; c < 3; ++c) {
        double st = 0, tt = 0;
        for (size_t p = 0; p < pixels; ++p) {
            if (dust[p]) continue;
            const double t = under.data[p * 3 + c], s = dirty.data[p * 3 + c];
            st += s * t;
            tt += t * t;
        }
        ASSERT_GT(tt, 0.0);
        gain[c] = st / tt;
        EXPECT_NEAR(gain[c], target[c], 0.02) << "channel " << c << ": film levels are not the truth's";
    }
    auto offTruth = [&](const ReadImage& a, size_t p) {
        double d = 0;
        for (size_t c = 0; c < 3; ++c) d = std::max(d, std::fabs(a.data[p * 3 + c] - gain[c] * under.data[p * 3 + c]));
        return d;
    };

    size_t covered = 0, cleanOff = 0, dirtyOff = 0, bare = 0, touched = 0;
    for (size_t p = 0; p < pixels; ++p) {
        if (dust[p]) {
            ++covered;
            cleanOff += offTruth(clean, p) > 10;
            dirtyOff += offTruth(dirty, p) > 10;
        } else {
            ++bare;
            // The cleaned file comes from a 16-bit pass: a level either way.
            touched += farthest(clean, dirty, p) > 1;
        }
    }
    ASSERT_GT(covered, 200u) << "the dust must show in the truth";
    EXPECT_GT(dirtyOff * 2, covered) << "without cleaning the dust stays";
    EXPECT_LE(cleanOff * 10, covered) << cleanOff << " of " << covered << " dust pixels still off the truth";
    EXPECT_LT(touched * 1000, bare) << touched << " of " << bare << " dust-free pixels changed";
}

// ---- A day of use: the lamp cold, warm, across processes ----

// The paper of the chart (230 in every channel of the truth): its mean level
// in each of `bands` bands of rows, top to bottom.
std::vector<double> PaperBands(const ReadImage& scan, const ReadImage& truth, int bands) {
    std::vector<double> sum(static_cast<size_t>(bands), 0.0), count(static_cast<size_t>(bands), 0.0);
    if (scan.width != truth.width || scan.height != truth.height || scan.channels < 3 || truth.channels < 3) return {};
    for (uint32_t y = 0; y < scan.height; ++y) {
        const size_t band = static_cast<size_t>(uint64_t{y} * bands / scan.height);
        for (uint32_t x = 0; x < scan.width; ++x) {
            const uint8_t* t = &truth.data[(size_t{y} * truth.width + x) * truth.channels];
            if (t[0] != 230 || t[1] != 230 || t[2] != 230) continue;
            const uint8_t* v = &scan.data[(size_t{y} * scan.width + x) * scan.channels];
            sum[band] += v[0] + v[1] + v[2];
            count[band] += 3;
        }
    }
    std::vector<double> out;
    for (int b = 0; b < bands; ++b) out.push_back(count[b] > 0 ? sum[b] / count[b] : 0.0);
    return out;
}

std::string Describe(const std::vector<double>& levels) {
    std::string s;
    char text[16];
    for (double v : levels) {
        std::snprintf(text, sizeof text, "%.1f ", v);
        s += text;
    }
    return s;
}

// Every band of the chart's paper within 2 % of the truth; no clipped white.
void ExpectPaperTrue(const std::string& scanPath, const std::string& truthPath, const std::string& what,
                     double tolerance = 0.02) {
    ReadImage scan, truth;
    ASSERT_TRUE(ReadPngFile(scanPath, scan)) << what;
    ASSERT_TRUE(ReadPngFile(truthPath, truth)) << what;
    const auto bands = PaperBands(scan, truth, 8);
    ASSERT_EQ(bands.size(), 8u) << what;
    for (double level : bands) EXPECT_NEAR(level, 230.0, 230.0 * tolerance) << what << ": " << Describe(bands);
    size_t clipped = 0;
    for (size_t i = 0; i + 2 < scan.data.size(); i += 3) clipped += scan.data[i] == 255 && scan.data[i + 1] == 255 && scan.data[i + 2] == 255;
    EXPECT_LT(clipped * 1000, scan.data.size() / 3) << what << ": " << clipped << " clipped pixels";
}

// The virtual scanner's record of the unit in the test's private directory.
std::string UnitRecord(const std::string& dir) {
    const std::string listing = dir + "/.units";
    std::system(("ls " + dir + "/xtrb5152-*/sim-unit-*.state > '" + listing + "' 2>/dev/null").c_str());
    std::string path = Slurp(listing);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

// Moves the unit's record `seconds` into the past: the next process meets a
// unit left that long ago (a lit lamp has gone on heating, a dark one
// cooling), as after a pause of that length.
bool AgeUnitRecord(const std::string& path, int64_t seconds) {
    std::string text = Slurp(path);
    const size_t at = text.find("\nwall ");
    if (at == std::string::npos) return false;
    const size_t end = text.find('\n', at + 1);
    const long long wall = std::atoll(text.substr(at + 6, end - at - 6).c_str());
    text.replace(at + 6, end - at - 6, std::to_string(wall - seconds * 1000000));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The main job on a cold lamp, then the same in a second process right
// after: the paper true from top to bottom both times. (The warm-up used to
// end on a lamp still brightening by several per cent a second, and a second
// process met a cold lamp again.)
TEST_F(Xtrscan, MainJobOnAColdLampAndAgainInASecondProcess) {
    for (const char* name : {"first.png", "second.png"}) {
        const Outcome r = Xtr({"scan", "--linear", "--resolution", "150", "--output", name, "--truth", "truth.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectPaperTrue(Path(name), Path("truth.png"), name);
    }
}

// A calibration made right after a cold lamp's warm-up, and a scan a few
// minutes later with the lamp fully warm: no clipping, the paper true.
// (Calibrated with the lamp at three quarters of its light, the scan
// clipped everywhere.)
TEST_F(Xtrscan, CalibratedWhenColdScannedWarmMinutesLater) {
    Outcome r = Xtr({"calibrate", "--resolution", "150"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string record = UnitRecord(dir_);
    ASSERT_FALSE(record.empty()) << "the unit's record in the private directory";
    ASSERT_TRUE(AgeUnitRecord(record, 240));
    r = Xtr({"scan", "--linear", "--resolution", "150", "--output", "later.png", "--truth", "truth.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("calibrating"), std::string::npos) << "the lamp stayed lit: " << r.err;
    ExpectPaperTrue(Path("later.png"), Path("truth.png"), "minutes later");
}

// A lamp that went out and cooled is warmed again, and the scan calibrates
// again for it: the calibration of the earlier lamp does not fit it.
TEST_F(Xtrscan, ALampThatCooledIsWarmedAndCalibratedAgain) {
    Outcome r = Xtr({"calibrate", "--resolution", "150"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Xtr({"lamp", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string record = UnitRecord(dir_);
    ASSERT_TRUE(AgeUnitRecord(record, 1800));
    r = Xtr({"scan", "--linear", "--resolution", "150", "--output", "relit.png", "--truth", "truth.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the lamp was warmed up: recalibrating reflective"), std::string::npos) << r.err;
    // A calibration made with a steady lamp puts the paper where the
    // profile's white targets put it (blue 0xF800 of 0xFFFF), about 2 %
    // under the truth, as with a lamp warm at once (warm=1): the lamp adds
    // nothing to that.
    ExpectPaperTrue(Path("relit.png"), Path("truth.png"), "relit", 0.025);
}

// The first film frame of a cold lamp, over an empty holder: clear film is
// bright and not clipped. (The cold film lamp passed its warm-up at half its
// light, and all clear film clipped.)
TEST_F(Xtrscan, FirstFilmFrameOfAColdLampDoesNotClip) {
    const Outcome r = Xtr({"scan", "--device", "sim:film=none", "--source", "film", "--frame", "1",
                           "--resolution", "300", "--linear", "--output", "clear.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadImage image;
    ASSERT_TRUE(ReadPngFile(Path("clear.png"), image));
    ASSERT_FALSE(image.data.empty());
    size_t clipped = 0;
    double sum = 0;
    for (uint8_t v : image.data) {
        clipped += v == 255;
        sum += v;
    }
    const double mean = sum / image.data.size();
    EXPECT_GT(mean, 225.0);
    EXPECT_LT(mean, 250.0);
    EXPECT_LT(clipped * 100, image.data.size()) << clipped << " of " << image.data.size() << " samples clipped";
}

// Six frames of one grey film in a batch, from a cold lamp, come out at the
// same level within 1 %. (The film lamp went on brightening frame after
// frame: 146 to 172.)
TEST_F(Xtrscan, BatchFramesComeOutAtOneLevel) {
    const std::string grey = Path("grey.png");
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 830;
        image.height = 2800;
        image.format = PNG_FORMAT_RGB;
        const std::vector<uint8_t> pixels(size_t{830} * 2800 * 3, 128);
        ASSERT_NE(png_image_write_to_file(&image, grey.c_str(), 0, pixels.data(), 0, nullptr), 0);
    }
    const Outcome r = Xtr({"scan", "--device", "sim:filmdpi=300,film=" + grey, "--source", "film", "--batch",
                           "--resolution", "300", "--linear", "--output", "grey.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> means;
    for (int frame = 1; frame <= 6; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "grey-frame%02d.png", frame);
        ReadImage image;
        ASSERT_TRUE(ReadPngFile(Path(name), image)) << name;
        // The middle of the frame.
        double sum = 0, n = 0;
        for (uint32_t y = image.height / 4; y < image.height * 3 / 4; ++y) {
            for (uint32_t x = image.width / 4; x < image.width * 3 / 4; ++x) {
                for (uint32_t c = 0; c < 3; ++c) sum += image.data[(size_t{y} * image.width + x) * image.channels + c];
                n += 3;
            }
        }
        means.push_back(sum / n);
    }
    const double low = *std::min_element(means.begin(), means.end());
    const double high = *std::max_element(means.begin(), means.end());
    EXPECT_LT(high / low, 1.01) << Describe(means);
}

// SIGINT or SIGTERM in the middle of a scan: the temporary file goes at
// once, the scan is stopped and the scanner closed, and the process ends by
// the signal; the user's earlier file stays.
TEST_F(Xtrscan, ASignalMidScanLeavesNoPartialFile) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::ofstream(Path("keep.tif")) << "the user's earlier scan";
        const Outcome r = XtrSignalled({"scan", "--resolution", "1200", "--output", "keep.tif"},
                                       "scanning reflective", sig);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(Path("keep.tif")), "the user's earlier scan");
        EXPECT_EQ(Listing().find(".part"), std::string::npos) << Listing();
    }
}

// Every file the scan will write is checked before the scanner moves: the
// truth on the output, a directory that does not exist, a read-only file.
TEST_F(Xtrscan, OutputProblemsAreFoundBeforeTheScan) {
    std::ofstream(Path("readonly.png")) << "keep";
    ASSERT_EQ(chmod(Path("readonly.png").c_str(), 0444), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"scan", "--output", "a.png", "--truth", "a.png"}, 2, "--truth names the output file"},
        {{"scan", "--output", "a.png", "--truth", "./a.png"}, 2, "--truth names the output file"},
        {{"scan", "--output", "missing/a.png"}, 1, "missing is not a directory"},
        {{"scan", "--output", "a.png", "--truth", "missing/t.png"}, 1, "missing is not a directory"},
        {{"scan", "--output", "readonly.png"}, 1, "the file is read-only"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--resolution", "75", "-x", "10", "-y", "10"});
        SCOPED_TRACE(args[2] + " " + args.back());
        const Outcome r = Xtr(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("warming"), std::string::npos) << "found only after starting:\n" << r.err;
    }
    EXPECT_EQ(Slurp(Path("readonly.png")), "keep");
}

// An output name near the file system's limit: the temporary name beside it
// must fit too.
TEST_F(Xtrscan, LongOutputNamesAreWritten) {
    for (const size_t length : {243u, 250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        const Outcome r = Xtr({"scan", "--resolution", "75", "-x", "10", "-y", "10", "--output", name});
        EXPECT_EQ(r.status, 0) << length << "\n" << r.err;
        struct stat st {};
        EXPECT_EQ(stat(Path(name).c_str(), &st), 0) << length;
    }
}

// A calibration whose file cannot be stored fails and says where and why
// (here a directory stands at the file's name).
TEST_F(Xtrscan, ACalibrationThatCannotBeStoredFailsAndSaysWhy) {
    const std::string privateDir = Path("xtrb5152-" + std::to_string(geteuid()));
    ASSERT_EQ(mkdir(privateDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((privateDir + "/XTR5152A.shd").c_str(), 0700), 0);
    const Outcome r = Xtr({"calibrate", "--resolution", "300"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("calibrated"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("(0x9BDB)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(privateDir + "/XTR5152A.shd is a directory"), std::string::npos) << r.err;
}

// The profile in use is named on every run; one that others may write is
// passed over (the built-in profile scans), and the run says so.
TEST_F(Xtrscan, ThePlantedProfileIsIgnoredAndTheProfileInUseNamed) {
    const std::vector<std::string> scan = {"scan", "--resolution", "75", "-x", "10", "-y", "10", "--output", "p.png"};
    Outcome r = Xtr(scan);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("profile: the built-in profile (no " + dir_ + "/XTRB5152.ini)"), std::string::npos) << r.err;
    // A profile without [Init]: used, the bring-up fails.
    std::ofstream(Path("XTRB5152.ini")) << "[Nothing]\r\n";
    ASSERT_EQ(chmod(Path("XTRB5152.ini").c_str(), 0644), 0);
    r = Xtr(scan);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("profile: " + dir_ + "/XTRB5152.ini\n"), std::string::npos) << r.err;
    // The same file writable by everyone: ignored.
    ASSERT_EQ(chmod(Path("XTRB5152.ini").c_str(), 0666), 0);
    r = Xtr(scan);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("XTRB5152.ini is ignored: others may write it"), std::string::npos) << r.err;
}

}  // namespace
