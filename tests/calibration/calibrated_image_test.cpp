// Calibrated images end to end, in the front end's calling order
// (FindScannerEx, InitializeScanner, SetLamp until warm, DoCalibration,
// SetScanParameter, identity SetGamma, StartScanEx, ReadScan, StopScanEx):
// - a photograph on the glass matches the virtual scanner's truth after a
//   linear fit of levels per channel (gain near 1, offset near 0, PSNR), and
//   in place; the same scan from an identity table is clearly worse;
// - flat documents and the film holder's open area come out flat and at the
//   level the calibration aims for at every resolution a scan restores;
// - uniform film, clear and dense, has no column pattern at any resolution
//   and keeps its density in 16-bit linear output;
// - a cache file cut short, grown or taken from another set keeps the scan
//   from starting (0x9B81) until a calibration writes it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_upload.h"
#include "calibration_session.h"
#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"
#include "sim/sensor.h"
#include "test_png.h"
#include "truth_fit.h"

namespace {

using xtr::calibration::CacheFilePath;
using xtr::test::Status;


std::string ImageTempPath(const std::string& name) {
    return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
}

struct Window {
    uint8_t sourceKind;  // 0 reflective, 1 film or infrared (the lamp decides)
    uint16_t dpi;
    uint8_t bits;
    uint16_t left, top, width, length;  // 1/4800 inch
};

using Image = xtr::test::ScannedImage;

bool SetWindow(const Window& w) {
    const ScanParameter p = xtr::test::Window(w.dpi, w.left, w.top, w.width, w.length, w.sourceKind, w.bits);
    return SetScanParameter(0, &p) == 1;
}

// SetScanParameter, identity gamma, StartScanEx, every line, StopScanEx.
// `status`: StartScanEx's status when it refused.
::testing::AssertionResult ScanWindow(const Window& w, Image& out, uint16_t* status = nullptr) {
    if (!SetWindow(w)) return ::testing::AssertionFailure() << "SetScanParameter " << std::hex << Status();
    return xtr::test::ScanWithIdentityGamma(out, status);
}

// ---- A photograph against the truth ----

// A 2 x 2 inch "photograph" at 300 dpi: smooth colour gradients, a few
// discs and bars with sharp edges (so that a misplaced scan cannot match),
// levels 12..240 so that nothing clips.
void WritePhotograph(const std::string& path, uint32_t size) {
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    const double pi = 3.14159265358979;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            double r = 126 + 100 * std::sin(2 * pi * 1.3 * u) * std::cos(2 * pi * 0.9 * v);
            double g = 30 + 190 * v;
            double b = 210 - 160 * u * (0.5 + 0.5 * std::sin(2 * pi * 2 * v));
            const double dx = u - 0.55, dy = v - 0.45;
            if (dx * dx + dy * dy < 0.04) r = 230, g = 60, b = 40;              // a red disc
            if (std::fabs(u - 0.3) < 0.03 && v > 0.2 && v < 0.8) r = g = b = 20;  // a dark bar
            if (v > 0.7 && v < 0.74 && u > 0.1) r = g = b = 235;                 // a light bar
            const size_t at = (static_cast<size_t>(y) * size + x) * 3;
            rgb[at] = static_cast<uint8_t>(std::clamp(r, 12.0, 240.0));
            rgb[at + 1] = static_cast<uint8_t>(std::clamp(g, 12.0, 240.0));
            rgb[at + 2] = static_cast<uint8_t>(std::clamp(b, 12.0, 240.0));
        }
    }
    ASSERT_TRUE(xtr::test::WritePng(path, size, size, 3, rgb));
}

// Per channel: scan = gain * truth + offset by least squares over the
// interior (6 pixels in; both on the 0..255 scale), with the truth moved by
// (dx, dy) pixels, and the PSNR of the residual.
xtrscan::LevelFit FitLevels(const Image& scan, const xtr::sim::TruthImage& truth, int c, double dx, double dy) {
    const xtrscan::Plane s = xtrscan::ChannelPlane(scan.data.data(), scan.lineSize, truth.pixels, truth.lines, 24, c);
    const xtrscan::Plane t = xtrscan::ChannelPlane(truth.data.data(), truth.lineBytes, truth.pixels, truth.lines, 24, c);
    return xtrscan::FitLevels(s, t, dx, dy, 6);
}

// The shift (quarter pixels within +-2) at which the fit is best.
void BestPosition(const Image& scan, const xtr::sim::TruthImage& truth, int c, double& dx, double& dy) {
    const xtrscan::Plane s = xtrscan::ChannelPlane(scan.data.data(), scan.lineSize, truth.pixels, truth.lines, 24, c);
    const xtrscan::Plane t = xtrscan::ChannelPlane(truth.data.data(), truth.lineBytes, truth.pixels, truth.lines, 24, c);
    const xtrscan::BestFit best = xtrscan::BestShift(s, t, 8, 6, xtrscan::ByPsnr);
    dx = best.dx;
    dy = best.dy;
}

// Replaces the cache file of `set` by one with the same header and AFE
// codes whose table is the identity (dark 0, coefficient 1): a scan from it
// runs with the calibration's AFE codes and no shading correction.
::testing::AssertionResult WriteIdentityTable(uint8_t set) {
    auto& s = xtr::api::TheScanner();
    xtr::calibration::ShadingCacheHeader header;
    std::vector<uint16_t> table;
    uint32_t bytes = 0;
    const uint32_t pixels = xtr::calibration::shading_upload::CalibrationWindowPixels(s, set);
    if (xtr::calibration::ReadShadingCache(set, pixels, header, table, bytes) != xtr::calibration::CacheReadResult::Ok) {
        return ::testing::AssertionFailure() << "no cache file of set " << int{set};
    }
    for (size_t i = 0; i + 1 < table.size(); i += 2) {
        table[i] = 0;
        table[i + 1] = xtr::calibration::ShadingUnit(s);
    }
    if (!xtr::calibration::SaveShadingCache(set, header, table.data(), bytes)) {
        return ::testing::AssertionFailure() << "SaveShadingCache";
    }
    return ::testing::AssertionSuccess();
}

TEST(CalibratedImage, PhotographMatchesTheTruthOnlyWithTheCalibration) {
    const std::string doc = ImageTempPath("photograph.png");
    WritePhotograph(doc, 600);
    const std::string device = "sim:noise=0,warm=1,docdpi=300,doc=" + doc;
    ASSERT_TRUE(xtr::test::OpenWarm(device.c_str(), 1));
    // One inch from a half inch into the photograph.
    const Window w{0, 300, 24, 2400, 2400, 4800, 4800};
    ASSERT_TRUE(SetWindow(w));
    ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << Status();
    Image calibrated, identity;
    ASSERT_TRUE(ScanWindow(w, calibrated));
    ASSERT_TRUE(WriteIdentityTable(2));
    ASSERT_TRUE(ScanWindow(w, identity));
    xtr::test::Close();
    std::remove(CacheFilePath(2).c_str());

    xtr::sim::Scene scene;
    xtr::sim::SceneOptions options;
    options.doc = doc;
    options.docDpi = 300;
    std::string error;
    ASSERT_TRUE(scene.Load(options, error)) << error;
    xtr::sim::TruthRequest request;
    request.xDpi = request.yDpi = w.dpi;
    request.bitsPerPixel = w.bits;
    request.left = w.left;
    request.top = w.top;
    request.width = w.width;
    request.length = w.length;
    xtr::sim::TruthImage truth;
    ASSERT_TRUE(xtr::sim::RenderTruth(scene, request, truth));
    std::remove(doc.c_str());
    ASSERT_EQ(calibrated.lineSize, truth.lineBytes);
    ASSERT_EQ(calibrated.lines, truth.lines);

    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const xtrscan::LevelFit fit = FitLevels(calibrated, truth, c, 0, 0);
        const xtrscan::LevelFit without = FitLevels(identity, truth, c, 0, 0);
        double dx = 0, dy = 0;
        BestPosition(calibrated, truth, c, dx, dy);
        const xtrscan::LevelFit best = FitLevels(calibrated, truth, c, dx, dy);
        std::printf("channel %d: calibrated gain %.4f offset %+.2f PSNR %.2f dB (best %.2f dB at %.2f, %.2f px); "
                    "identity table gain %.4f offset %+.2f PSNR %.2f dB\n",
                    c, fit.gain, fit.offset, fit.Psnr(), best.Psnr(), dx, dy, without.gain, without.offset, without.Psnr());
        EXPECT_GE(fit.gain, 0.9);
        EXPECT_LE(fit.gain, 1.1);
        EXPECT_LE(std::fabs(fit.offset), 8.0);
        EXPECT_GE(fit.Psnr(), 38.0);
        EXPECT_LE(std::fabs(dx), 1.0);
        EXPECT_LE(std::fabs(dy), 1.0);
        // Without the shading the lamp's fall-off, the sensor's response and
        // its dark pattern stay in the image.
        EXPECT_LE(without.Psnr(), fit.Psnr() - 6.0);
    }
}

// ---- Flat fields at every resolution ----

// Output columns of a window that see one of the unit's dead or weak
// pixels (and their neighbours): no calibration can make those flat.
std::set<int> DefectColumns(const Window& w, int channel, uint64_t seed = 1) {
    static const xtr::sim::Sensor sensor(seed);
    const auto& d = sensor.Defects();
    const double pitch = 4800.0 / w.dpi;
    const double x0 = xtr::sim::geometry::kDocumentOriginX + w.left;
    std::set<int> columns;
    for (const auto* list : {&d.dead[channel], &d.weak[channel]}) {
        for (int q : *list) {
            const auto col = static_cast<int>(std::floor((xtr::sim::geometry::SceneXOfSensorPixel(q) - x0) / pitch));
            for (int k = -1; k <= 1; ++k) columns.insert(col + k);
        }
    }
    return columns;
}

struct Flatness {
    double nonUniformity = 0;  // standard deviation of the column means over their mean
    double mean = 0;           // of 255
};

Flatness ColumnFlatness(const Image& image, const Window& w, int channel, int channels) {
    const uint32_t pixels = image.lineSize / static_cast<uint32_t>(channels);
    const std::set<int> skip = DefectColumns(w, channel);
    std::vector<double> means;
    for (uint32_t x = 0; x < pixels; ++x) {
        if (skip.count(static_cast<int>(x))) continue;
        double sum = 0;
        for (uint32_t y = 0; y < image.lines; ++y) {
            sum += image.data[static_cast<size_t>(y) * image.lineSize + static_cast<size_t>(x) * channels + channel];
        }
        means.push_back(sum / image.lines);
    }
    Flatness f;
    if (means.empty()) return f;
    double sum = 0, sq = 0;
    for (double m : means) sum += m;
    f.mean = sum / means.size();
    for (double m : means) sq += (m - f.mean) * (m - f.mean);
    f.nonUniformity = std::sqrt(sq / means.size()) / f.mean;
    return f;
}

// One inch of the line, 32 lines (the least window length at 4800 dpi), at
// `dpi` from `left`, `top`.
Window FlatWindow(uint8_t sourceKind, uint16_t dpi, uint8_t bits, uint16_t left, uint16_t top) {
    return Window{sourceKind, dpi, bits, left, top, 4800, static_cast<uint16_t>(std::max(32 * 4800 / dpi, 64))};
}

// Each flat scan: non-uniformity under 1 % in every channel, and the level
// within `tolerance` of `expected` (of 255).
void ExpectFlat(const Window& w, const Image& image, int channels, double expected, double tolerance = 0.04) {
    for (int c = 0; c < channels; ++c) {
        const Flatness f = ColumnFlatness(image, w, c, channels);
        std::printf("%u dpi channel %d: level %.1f (aim %.1f), column non-uniformity %.4f\n", w.dpi, c, f.mean,
                    expected, f.nonUniformity);
        EXPECT_LT(f.nonUniformity, 0.01) << "channel " << c;
        EXPECT_NEAR(f.mean, expected, tolerance * expected) << "channel " << c;
    }
}

TEST(CalibratedImage, ReflectiveScansAreFlatAtEveryResolution) {
    // A grey sheet of 0.8 over the whole window (noise on).
    const std::string doc = ImageTempPath("grey.png");
    ASSERT_TRUE(xtr::test::WritePng(doc, 400, 400, 1, std::vector<uint8_t>(400 * 400, 204)));
    const std::string device = "sim:warm=1,docdpi=100,doc=" + doc;
    ASSERT_TRUE(xtr::test::OpenWarm(device.c_str(), 1));
    // Every reflective file: 1200, 2400 and 4800 dpi.
    ASSERT_EQ(DoCalibration(0, 0, 2, 0), 1) << std::hex << Status();
    // The white sheet lands on the white-shading aim of the mode the file
    // was made in (4800 dpi first: 200 and 800 dpi use its file).
    double aim4800 = 0;
    for (uint16_t dpi : {4800, 2400, 1200, 800, 600, 300, 200, 150, 75, 50}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        const Window w = FlatWindow(0, dpi, 24, 4800, 4800);
        Image image;
        ASSERT_TRUE(ScanWindow(w, image));
        const auto& s = xtr::api::TheScanner();
        const double aim = (s.Settings().WhiteShading(0) + s.Settings().WhiteShading(1) + s.Settings().WhiteShading(2)) / 3.0 / 257.0;
        if (dpi == 4800) aim4800 = aim;
        // 200 and 800 dpi: the 4800-dpi file in the 1200-dpi read-out, whose
        // binned pixels collect 1440 / 1380 of the light the file's mode's
        // did; the restore's AFE gains make up for it.
        ExpectFlat(w, image, 3, (dpi == 200 || dpi == 800 ? aim4800 : aim) * 204 / 255);
    }
    xtr::test::Close();
    for (uint8_t set : {0, 1, 2}) std::remove(CacheFilePath(set).c_str());
    std::remove(doc.c_str());
}

TEST(CalibratedImage, FilmAndInfraredShowTheOpenHolderFlat) {
    for (uint8_t lamp : {4, 8}) {
        SCOPED_TRACE(lamp == 4 ? "film" : "infrared");
        ASSERT_TRUE(xtr::test::OpenWarm("sim:warm=1,film=none", lamp));
        ASSERT_EQ(DoCalibration(0, lamp == 4 ? 1 : 2, 2, 0), 1) << std::hex << Status();
        for (uint16_t dpi : {1200, 2400, 4800}) {
            SCOPED_TRACE(std::to_string(dpi) + " dpi");
            // Inside the film area's opening.
            const Window w = FlatWindow(1, dpi, lamp == 8 ? 8 : 24, 14400, 9600);
            Image image;
            ASSERT_TRUE(ScanWindow(w, image));
            if (lamp == 8 && dpi == 4800) continue;  // no calibration of its own: it only has to start
            const auto& s = xtr::api::TheScanner();
            const double aim = lamp == 8 ? s.Settings().WhiteShading(1) / 257.0
                                         : (s.Settings().WhiteShading(0) + s.Settings().WhiteShading(1) + s.Settings().WhiteShading(2)) / 3.0 / 257.0;
            ExpectFlat(w, image, lamp == 8 ? 1 : 3, aim);
        }
        xtr::test::Close();
    }
    for (uint8_t set : {5, 9}) std::remove(CacheFilePath(set).c_str());
}

// Per channel, the mean of a 48-bit scan and the standard deviation of its
// column means, in 16-bit levels (the unit's dead and weak columns left out).
void ColumnLevels(const Image& image, const Window& w, int channel, double& mean, double& spread) {
    const uint32_t pixels = image.lineSize / 6;
    const std::set<int> skip = DefectColumns(w, channel);
    std::vector<double> means;
    for (uint32_t x = 0; x < pixels; ++x) {
        if (skip.count(static_cast<int>(x))) continue;
        double sum = 0;
        for (uint32_t y = 0; y < image.lines; ++y) {
            const uint8_t* at = image.data.data() + static_cast<size_t>(y) * image.lineSize + 6 * x + 2 * channel;
            sum += at[0] | at[1] << 8;
        }
        means.push_back(sum / image.lines);
    }
    mean = spread = 0;
    if (means.empty()) return;
    for (double m : means) mean += m;
    mean /= static_cast<double>(means.size());
    for (double m : means) spread += (m - mean) * (m - mean);
    spread = std::sqrt(spread / static_cast<double>(means.size()));
}

TEST(CalibratedImage, UniformFilmHasNoColumnPatternAtAnyDensityOrResolution) {
    // Uniform film (noise off), clear and dense (2 of 255, a colour
    // negative's blue: about 490 levels of 65535), one film calibration
    // serving every resolution. The dark level a scan subtracts must be each
    // column's own: one smoothed along the line left the sensor's pixel-to-
    // pixel dark differences as a fixed column pattern of 25 to 135 levels
    // (at 4800 dpi in dense film only, below it at every density), and the
    // 2400-dpi scans, whose AFE offsets are measured again, took the 4800-dpi
    // dark levels and came out some 500 levels too bright.
    struct Density {
        const char* name;
        uint8_t value;
        double spread;  // largest standard deviation of the column means, levels
    } const densities[] = {{"clear", 255, 40.0}, {"dense", 2, 6.0}};
    const uint16_t resolutions[] = {4800, 2400, 1200, 600, 300, 150};
    double clearLevel[std::size(resolutions)][3] = {};
    for (const Density& d : densities) {
        SCOPED_TRACE(d.name);
        const std::string film = ImageTempPath(std::string(d.name) + "-film.png");
        ASSERT_TRUE(xtr::test::WritePng(film, 400, 400, 1, std::vector<uint8_t>(400 * 400, d.value)));
        const std::string device = "sim:noise=0,warm=1,filmdpi=100,film=" + film;
        ASSERT_TRUE(xtr::test::OpenWarm(device.c_str(), 4));
        ASSERT_EQ(DoCalibration(0, 1, 2, 0), 1) << std::hex << Status();
        for (size_t r = 0; r < std::size(resolutions); ++r) {
            const uint16_t dpi = resolutions[r];
            SCOPED_TRACE(std::to_string(dpi) + " dpi");
            // 0.4 inch of the film picture, a fifth of an inch inside it.
            const Window w{1, dpi, 48, 13824 + 960, 5280 + 960, 1920, static_cast<uint16_t>(std::max(32 * 4800 / dpi, 64))};
            Image image;
            ASSERT_TRUE(ScanWindow(w, image));
            for (int c = 0; c < 3; ++c) {
                double mean = 0, spread = 0;
                ColumnLevels(image, w, c, mean, spread);
                std::printf("%s film, %u dpi, channel %d: level %.1f, column means spread %.2f\n", d.name, dpi, c, mean, spread);
                EXPECT_LT(spread, d.spread) << "channel " << c;
                if (d.value == 255) {
                    clearLevel[r][c] = mean;
                } else {
                    // Linear: the dense film passes 2 / 255 of the clear film's light.
                    const double expected = clearLevel[r][c] * d.value / 255.0;
                    EXPECT_NEAR(mean, expected, 0.03 * expected) << "channel " << c;
                }
            }
        }
        xtr::test::Close();
        std::remove(film.c_str());
    }
    std::remove(CacheFilePath(5).c_str());
}

// ---- Unusable cache files and their repair ----

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CalibratedImage, UnusableCacheFileIsRefusedUntilACalibrationRepairsIt) {
    ASSERT_TRUE(xtr::test::OpenWarm("sim:noise=0,warm=1", 1));
    const Window w{0, 300, 24, 4800, 4800, 2400, 480};
    ASSERT_TRUE(SetWindow(w));
    ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << Status();
    const std::string path = CacheFilePath(2);
    const std::vector<uint8_t> good = ReadFile(path);
    ASSERT_GT(good.size(), 14u + 12u * 100);
    // Another set's table: as many pixels as the 2400-dpi calibration window.
    const uint32_t foreignPixels = xtr::calibration::shading_upload::CalibrationWindowPixels(xtr::api::TheScanner(), 1);
    std::vector<uint8_t> foreign(good.begin(), good.begin() + 14);
    while (foreign.size() < 14 + 12ull * foreignPixels) foreign.insert(foreign.end(), good.begin() + 14, good.begin() + 26);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1200)},
        {"oversized", [&] { auto b = good; b.insert(b.end(), good.begin() + 14, good.begin() + 14 + 1200); return b; }()},
        {"another set's table", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        Image image;
        uint16_t status = 0;
        EXPECT_FALSE(ScanWindow(w, image, &status));
        EXPECT_EQ(status, XTR_STATUS_NO_CALIBRATION);
        ASSERT_TRUE(SetWindow(w));
        ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << Status();
        EXPECT_EQ(ReadFile(path).size(), good.size());
        EXPECT_TRUE(ScanWindow(w, image));
    }
    xtr::test::Close();
    std::remove(path.c_str());
}

}  // namespace
