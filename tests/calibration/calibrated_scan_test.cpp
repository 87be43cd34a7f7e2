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

#include "calibration/shading_cache.h"
#include "calibration/shading_upload.h"
#include "calibration_session.h"

namespace {

using xtr::test::Status;

std::string TempPath(const char* name) {
    return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
}

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A grey PNG of one value, stored (uncompressed) deflate blocks.
void WriteUniformPng(const std::string& path, uint32_t size, uint8_t value) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < size; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), size, value);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size();) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = (b << 16) | a;
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<uint8_t>(adler >> s));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(data.size() >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        const uint32_t crc = Crc32(body.data(), body.size());
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (int k = 0; k < 2; ++k) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(size >> s));
    }
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
}

std::vector<uint16_t> IdentityCurve() {
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i);
    return curve;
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
    const std::vector<uint16_t> curve = IdentityCurve();
    if (!SetGamma(0, curve.data(), 0, 0)) return ::testing::AssertionFailure() << "SetGamma " << std::hex << Status();
    XtrDataStatus ds{};
    GetDataStatus(0, &ds);
    if (!StartScanEx(0, 0)) {
        const uint16_t code = Status();
        StopScanEx(0, 0);
        return ::testing::AssertionFailure() << "StartScanEx " << std::hex << code;
    }
    std::vector<uint8_t> data(static_cast<size_t>(ds.lineSize) * ds.lines);
    for (uint32_t done = 0; done < ds.lines;) {
        const uint32_t n = std::min<uint32_t>(16, ds.lines - done);
        if (!ReadScan(0, 0, data.data() + static_cast<size_t>(done) * ds.lineSize, n * ds.lineSize)) {
            StopScanEx(0, 0);
            return ::testing::AssertionFailure() << "ReadScan " << std::hex << Status();
        }
        done += n;
    }
    StopScanEx(0, 0);
    const uint32_t pixels = ds.lineSize / 3;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> means(pixels, 0.0);
        for (uint32_t y = 0; y < ds.lines; ++y) {
            for (uint32_t x = 0; x < pixels; ++x) means[x] += data[static_cast<size_t>(y) * ds.lineSize + 3 * x + c];
        }
        double sum = 0, sq = 0;
        for (double& m : means) {
            m /= ds.lines;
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
    const uint16_t unit = xtr::api::TheScanner().ShadingUnit();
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
