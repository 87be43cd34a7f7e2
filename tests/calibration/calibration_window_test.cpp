// The calibration window agrees with the restore's: whatever "MaxPixel" the
// profile sets, the table a calibration stores has exactly the pixels the
// restore at scan start (and the status query) expects of its set. The AFE
// pass once left the window at the sensor's 41600 cells, and a profile with
// another "MaxPixel" made tables every scan refused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "calibration/shading_cache.h"
#include "calibration/calibration.h"
#include "calibration/shading_upload.h"
#include "engine/scanner.h"
#include "profile/scan_profile.h"

namespace {

using namespace xtr::engine;
// The built-in profile with another "MaxPixel".
std::string ProfileWithMaxPixel(const std::string& value) {
    std::string text(xtr::profile::BuiltInProfileText());
    const std::string from = "MaxPixel=41600";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? text : text.replace(at, from.size(), "MaxPixel=" + value);
}

TEST(CalibrationWindow, TablesFitTheRestoreWhateverTheMaxPixel) {
    char dir[] = "/tmp/xtr-window-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char* previous = getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", dir, 1);
    struct Case {
        const char* maxPixel;
        uint8_t set;
        uint16_t resolution;
        uint8_t source;
    };
    const Case cases[] = {
        {"41600", 2, 1200, kLampReflective},
        {"40000", 2, 1200, kLampReflective},
        {"30002", 2, 1200, kLampReflective},
        {"40000", 5, 4800, kLampFilm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maxPixel) + " set " + std::to_string(c.set));
        Scanner scanner(ProfileWithMaxPixel(c.maxPixel));
        ASSERT_TRUE(scanner.Channel().OpenDevice("sim:noise=0,warm=1"));
        ASSERT_EQ(scanner.FindScanner(), kStatusOk);
        xtr::calibration::Calibration calibration(scanner);
        ASSERT_EQ(calibration.RunPass(c.resolution, c.source, 48), kStatusOk);
        const uint32_t window = xtr::calibration::shading_upload::CalibrationWindowPixels(scanner, c.set);
        ASSERT_GT(window, 0u);
        xtr::calibration::ShadingCacheHeader header;
        std::vector<uint16_t> table;
        uint32_t bytes = 0;
        ASSERT_EQ(xtr::calibration::ReadShadingCache(c.set, window, header, table, bytes),
                  xtr::calibration::CacheReadResult::Ok);
        EXPECT_EQ(bytes, window * xtr::calibration::kCachePixelBytes);
    }
    if (saved.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", saved.c_str(), 1);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
