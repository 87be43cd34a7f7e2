// Calibrated scans end to end: DoCalibration, then a scan whose start
// restores the calibration. A uniform grey document (noise on) comes out
// flat, where the same scan with an identity table (dark 0, gain 1: what a
// scan without shading gets) shows the lamp's fall-off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_upload.h"
#include "calibration_session.h"
#include "test_png.h"

namespace {

using xtr::test::Status;

std::string TempPath(const char* name) {
    return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
}

// A grey PNG of one value.
void WriteUniformPng(const std::string& path, uint32_t size, uint8_t value) {
    ASSERT_TRUE(xtr::test::WritePng(path, size, size, 1, std::vector<uint8_t>(size_t{size} * size, value)));
}

// A 300-dpi 24-bit scan of one inch of the document; per channel the
// standard deviation of the column means over their mean.
::testing::AssertionResult ScanNonUniformity(double out[3]) {
    ScanParameter p{};
    p.xResolution = p.yResolution = 300;
    p.left = 2400;
    p.top = 2400;
    p.width = 4800;
    p.length = 960;
    p.bitsPerPixel = 24;
    if (!SetScanParameter(0, &p)) return ::testing::AssertionFailure() << "SetScanParameter " << std::hex << Status();
    xtr::test::ScannedImage image;
    if (auto r = xtr::test::ScanWithIdentityGamma(image); !r) return r;
    const uint32_t pixels = image.lineSize / 3;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> means(pixels, 0.0);
        for (uint32_t y = 0; y < image.lines; ++y) {
            for (uint32_t x = 0; x < pixels; ++x) means[x] += image.data[static_cast<size_t>(y) * image.lineSize + 3 * x + c];
        }
        double sum = 0, sq = 0;
        for (double& m : means) {
            m /= image.lines;
            sum += m;
        }
        const double mean = sum / pixels;
        for (double m : means) sq += (m - mean) * (m - mean);
        out[c] = std::sqrt(sq / pixels) / mean;
    }
    return ::testing::AssertionSuccess();
}

TEST(CalibratedScan, UniformGreyIsFlatOnlyWithTheCalibration) {
    const std::string doc = TempPath("grey.png");
    WriteUniformPng(doc, 400, 128);
    const std::string device = "sim:seed=11,warm=1,docdpi=100,doc=" + doc;
    ASSERT_TRUE(xtr::test::OpenWarm(device.c_str(), 1));
    ASSERT_TRUE(xtr::test::SetParameters(300));
    ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << Status();
    double calibrated[3];
    ASSERT_TRUE(ScanNonUniformity(calibrated));

    // The same scan from an identity table with the calibration's AFE codes.
    const std::string path = xtr::calibration::CacheFilePath(2);
    std::vector<uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(file.size(), 14u);
    const uint16_t unit = xtr::calibration::ShadingUnit(xtr::api::TheScanner());
    for (size_t at = 14; at + 4 <= file.size(); at += 4) {
        file[at] = file[at + 1] = 0;
        file[at + 2] = static_cast<uint8_t>(unit);
        file[at + 3] = static_cast<uint8_t>(unit >> 8);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    double identity[3];
    ASSERT_TRUE(ScanNonUniformity(identity));
    xtr::test::Close();
    std::remove(path.c_str());
    std::remove(doc.c_str());
    for (int c = 0; c < 3; ++c) {
        std::printf("column non-uniformity, channel %d: calibrated %.4f, identity table %.4f\n", c, calibrated[c],
                    identity[c]);
        SCOPED_TRACE(testing::Message() << "channel " << c << ": calibrated " << calibrated[c] << ", identity "
                                        << identity[c]);
        EXPECT_LT(calibrated[c], 0.01);
        EXPECT_GT(identity[c], 2 * calibrated[c]);
    }
}

}  // namespace
