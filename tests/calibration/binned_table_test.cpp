// The film and infrared tables in their binned read-out modes, against the
// device: a strip of clear film scanned with the driver's own calibration
// is flat (no column more than 1 % off its neighbours), while the same
// calibration with its table one pixel off, or taken from the wrong
// photosites (the even and odd pixels of the file swapped), leaves streaks.
// Film is calibrated at 4800 dpi and its 2400 and 1200-dpi scans use the
// even pixels and (p0 + p2) / 2 of that table; infrared is calibrated at
// 2400 dpi and its 1200-dpi scans use pairs of its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/shading_cache.h"
#include "platform/clock.h"
#include "support/export_helpers.h"
#include "xtrb5152.h"

namespace {

using xtr::calibration::CacheFilePath;
using xtr::test::Status;

constexpr const char* kDevice = "sim:seed=3,warm=1,noise=0";
constexpr uint8_t kFilmSet = 5, kInfraredSet = 9;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

enum class Damage { None, OnePixelOff, EvenOddSwapped };

// The cache file with its table damaged: 14 header bytes, then 12 a pixel.
std::vector<uint8_t> Damaged(std::vector<uint8_t> file, Damage d) {
    constexpr size_t kHeader = 14, kPixel = 12;
    const size_t pixels = (file.size() - kHeader) / kPixel;
    uint8_t* t = file.data() + kHeader;
    if (d == Damage::OnePixelOff) {
        std::memmove(t, t + kPixel, (pixels - 1) * kPixel);
    } else if (d == Damage::EvenOddSwapped) {
        for (size_t p = 0; p + 1 < pixels; p += 2) std::swap_ranges(t + p * kPixel, t + (p + 1) * kPixel, t + (p + 1) * kPixel);
    }
    return file;
}

// The largest deviation of a column of a clear-film strip from the median of
// its six neighbours, in per cent of the level (green, or the infrared).
::testing::AssertionResult StripStreaks(uint8_t lamp, uint16_t dpi, double& worst) {
    ScanParameter p{};
    p.xResolution = p.yResolution = dpi;
    p.left = 13824;
    p.top = 5280 + 10000;  // clear film below the frame
    p.width = 13168;
    p.length = static_cast<uint16_t>(std::max(64, 16 * 4800 / dpi));
    p.sourceKind = 1;
    p.bitsPerPixel = lamp == 8 ? 8 : 48;
    if (auto r = xtr::test::LightLamp(lamp); !r) return r;
    if (!SetScanParameter(0, &p)) return ::testing::AssertionFailure() << "SetScanParameter " << std::hex << Status();
    xtr::test::ScannedImage scan;
    if (auto r = xtr::test::ScanWithIdentityGamma(scan); !r) return r;
    const uint32_t pixels = scan.lineSize / (lamp == 8 ? 1 : 6);
    std::vector<double> column(pixels, 0.0);
    for (uint32_t y = 0; y < scan.lines; ++y) {
        const uint8_t* line = scan.data.data() + static_cast<size_t>(y) * scan.lineSize;
        for (uint32_t x = 0; x < pixels; ++x) column[x] += lamp == 8 ? line[x] * 257.0 : line[6 * x + 2] | line[6 * x + 3] << 8;
    }
    worst = 0;
    for (uint32_t x = 3; x + 3 < pixels; ++x) {
        std::vector<double> nb;
        for (int k = -3; k <= 3; ++k)
            if (k != 0) nb.push_back(column[x + k]);
        std::nth_element(nb.begin(), nb.begin() + 3, nb.end());
        if (nb[3] > 0) worst = std::max(worst, 100.0 * std::fabs(column[x] - nb[3]) / nb[3]);
    }
    return ::testing::AssertionSuccess();
}

TEST(BinnedTables, TheDriversOwnAreFlatAndWrongOnesStreak) {
    ASSERT_TRUE(FindScannerEx(0, kDevice)) << std::hex << Status();
    ASSERT_TRUE(InitializeScanner(0)) << std::hex << Status();
    ASSERT_TRUE(xtr::test::LightLamp(4));
    ASSERT_TRUE(DoCalibration(0, 1, 2, 0)) << std::hex << Status();
    ASSERT_TRUE(xtr::test::LightLamp(8));
    ASSERT_TRUE(DoCalibration(0, 2, 2, 0)) << std::hex << Status();
    struct Case {
        const char* mode;
        uint8_t lamp, set;
        uint16_t dpi;
        Damage damage;
        bool streaks;
    } const cases[] = {
        {"film, even pixels (2400 dpi)", 4, kFilmSet, 2400, Damage::None, false},
        {"film, even pixels (2400 dpi)", 4, kFilmSet, 2400, Damage::OnePixelOff, true},
        {"film, even pixels (2400 dpi)", 4, kFilmSet, 2400, Damage::EvenOddSwapped, true},
        {"film, pixels 0 and 2 of four (1200 dpi)", 4, kFilmSet, 1200, Damage::None, false},
        {"film, pixels 0 and 2 of four (1200 dpi)", 4, kFilmSet, 1200, Damage::OnePixelOff, true},
        {"film, pixels 0 and 2 of four (1200 dpi)", 4, kFilmSet, 1200, Damage::EvenOddSwapped, true},
        {"infrared as stored (2400 dpi)", 8, kInfraredSet, 2400, Damage::None, false},
        {"infrared as stored (2400 dpi)", 8, kInfraredSet, 2400, Damage::OnePixelOff, true},
        {"infrared as stored (2400 dpi)", 8, kInfraredSet, 2400, Damage::EvenOddSwapped, true},
        {"infrared, pairs (1200 dpi)", 8, kInfraredSet, 1200, Damage::None, false},
        {"infrared, pairs (1200 dpi)", 8, kInfraredSet, 1200, Damage::OnePixelOff, true},
    };
    for (const Case& c : cases) {
        const char* damage = c.damage == Damage::None ? "own table" : c.damage == Damage::OnePixelOff ? "one pixel off" : "even and odd swapped";
        SCOPED_TRACE(std::string(c.mode) + ", " + damage);
        const std::string path = CacheFilePath(c.set);
        const std::vector<uint8_t> original = ReadFile(path);
        ASSERT_GT(original.size(), 14u);
        WriteFile(path, Damaged(original, c.damage));
        double worst = 0;
        const auto r = StripStreaks(c.lamp, c.dpi, worst);
        WriteFile(path, original);
        ASSERT_TRUE(r);
        std::printf("%s, %s: worst column %.2f %%\n", c.mode, damage, worst);
        if (c.streaks) {
            EXPECT_GT(worst, 1.0);
        } else {
            EXPECT_LT(worst, 1.0);
        }
    }
    TerminateScanner(0);
}

}  // namespace
