// Calibration passes against the virtual scanner (noise on, lamp warmed
// through SetLamp): the AFE codes reach their targets, the table corrects a
// fresh white reference to the white targets, the cache file of the right set
// holds it, the status query follows, and a failing step keeps the previous
// file and the scanner usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/calibration_exports.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_math.h"
#include "calibration_session.h"
#include "platform/paths.h"

namespace {

using xtr::calibration::ShadingCacheHeader;
using xtr::test::RawLines;

constexpr const char* kDevice = "sim:seed=7";

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint8_t CalibrationStatus() {
    uint8_t out = 0xEE;
    EXPECT_EQ(GetCalibrationStatus(0, &out), 1);
    return out;
}

struct PassCase {
    const char* name;
    uint8_t kind, type;
    uint8_t lamp;            // SetLamp value: 1 reflective, 4 film, 8 infrared
    uint16_t parameterDpi;   // SetScanParameter's resolution before the call
    uint8_t set;             // calibration set whose file must exist
    uint8_t source;          // calibration's source
    uint16_t resolution;     // calibration's mode resolution
    int32_t pixels;          // table pixels
};

class CalibrationPass : public ::testing::TestWithParam<PassCase> {
protected:
    void TearDown() override { xtr::test::Close(); }
};

// Checks one calibrated set: file, codes, black and white levels, table.
void CheckSet(const PassCase& c, uint8_t set, uint8_t source, uint16_t resolution, int32_t pixels) {
    SCOPED_TRACE("set " + std::to_string(set));
    const std::string path = xtr::calibration::CacheFilePath(set);
    const std::vector<uint8_t> file = FileBytes(path);
    ASSERT_EQ(file.size(), 14u + 12u * static_cast<size_t>(pixels)) << path;
    ShadingCacheHeader h;
    std::vector<uint16_t> table;
    uint32_t tableBytes = 0;
    ASSERT_EQ(xtr::calibration::ParseShadingCache(file.data(), file.size(), 1u << 20, h, table, tableBytes),
              xtr::calibration::CacheReadResult::Ok);
    for (int q = 0; q < 3; ++q) {
        EXPECT_LE(h.afeOffset[q], 255);
        EXPECT_GE(h.afeGain[q], 75);
        EXPECT_LE(h.afeGain[q], 255);
    }

    // Black: the optical-black pixels of a still line with these codes.
    auto& s = xtr::api::TheScanner();
    RawLines still;
    ASSERT_TRUE(xtr::test::ReadReferenceLines(source, resolution, h, 8, true, false, still, true));
    const int32_t b1 = s.Settings().OpticalBlack(0), b2 = s.Settings().OpticalBlack(1);
    const bool everySecond = set == 0 || set == 5;
    const auto black = [&](const RawLines& lines, int q) {
        double sum = 0;
        int n = 0;
        for (int32_t line = 0; line < lines.lines; ++line) {
            for (int32_t k = 0; k < (everySecond ? b2 / 2 : b2); ++k) {
                sum += lines.Sample(line, b1 - 1 + (everySecond ? 2 * k : k), q);
                ++n;
            }
        }
        return sum / n;
    };
    // One offset code further: how far a code moves black at these gains
    // (the DAC's step grows with the gain), so the nearest code is known.
    ShadingCacheHeader nextCode = h;
    for (uint16_t& code : nextCode.afeOffset) code = static_cast<uint16_t>(std::min(code + 1, 255));
    RawLines stillNext;
    ASSERT_TRUE(xtr::test::ReadReferenceLines(source, resolution, nextCode, 8, true, false, stillNext, true));
    for (int q = 0; q < 3; ++q) {
        const double level = black(still, q);
        const double step = std::fabs(level - black(stillNext, q));
        // Within 100 counts, or within half a code (plus noise) where one
        // code moves black further than 200 counts.
        EXPECT_NEAR(level, 2048.0, std::max(100.0, step / 2 + 40)) << "black, channel " << q << ", step " << step;
    }
    // White: the brightest pixel of the still line (the gain pass's measure).
    for (int q = 0; q < 3; ++q) {
        uint16_t max = 0;
        for (int32_t i = 100; i < still.pixels - 100; ++i) max = std::max(max, still.Sample(0, i, q));
        EXPECT_NEAR(max, 53760.0, 5376.0) << "white maximum, channel " << q;
    }
    // The table applied to fresh white lines (their trimmed column means,
    // as the ASIC would correct each line): the white target everywhere
    // but in dead columns.
    RawLines white;
    ASSERT_TRUE(xtr::test::ReadReferenceLines(source, resolution, h, s.Settings().WhiteShading(3), false, false, white));
    ASSERT_EQ(white.pixels, pixels);
    std::vector<uint16_t> means(static_cast<size_t>(pixels) * 3);
    xtr::calibration::WhiteColumnMeans(white.samples.data(), pixels, white.lines, pixels * 6, means.data(),
                                       means.data() + 1, means.data() + 2, 3, 48);
    const uint32_t unit = xtr::calibration::ShadingUnit(s);
    for (int q = 0; q < 3; ++q) {
        std::vector<uint16_t> sorted;
        for (int32_t i = 0; i < pixels; ++i) sorted.push_back(means[static_cast<size_t>(i) * 3 + q]);
        std::nth_element(sorted.begin(), sorted.begin() + pixels / 2, sorted.end());
        const double median = sorted[static_cast<size_t>(pixels / 2)];
        const double target = s.Settings().WhiteShading(q);
        int bad = 0, dead = 0;
        for (int32_t i = 0; i < pixels; ++i) {
            const double raw = means[static_cast<size_t>(i) * 3 + q];
            if (raw < 0.5 * median) {
                // Dead and weak columns: nothing to correct, or more gain
                // than a coefficient can give (at most 8 times) and their
                // noise amplified with it.
                ++dead;
                continue;
            }
            const double dark = table[static_cast<size_t>(i) * 6 + 2 * q];
            const double coefficient = table[static_cast<size_t>(i) * 6 + 2 * q + 1];
            const double corrected = std::min(std::max(raw - dark, 0.0) * coefficient / unit, 65535.0);
            if (std::fabs(corrected - target) > 0.01 * target) {
                if (bad < 5) {
                    ADD_FAILURE() << "channel " << q << " pixel " << i << ": " << corrected << " for " << target
                                  << " (raw " << raw << ", dark " << dark << ", coefficient " << coefficient << ")";
                }
                ++bad;
            }
        }
        EXPECT_EQ(bad, 0) << "channel " << q;
        EXPECT_LT(dead, pixels / 100) << "channel " << q;
    }
    (void)c;
}

TEST_P(CalibrationPass, ReachesItsTargetsAndStoresTheSet) {
    const PassCase& c = GetParam();
    ASSERT_TRUE(xtr::test::OpenWarm(kDevice, c.lamp));
    // Infrared requests are 8-bit grey, the others colour.
    ASSERT_TRUE(xtr::test::SetParameters(c.parameterDpi, c.lamp == 1 ? 0 : 1, c.lamp == 8 ? 8 : 24));
    EXPECT_EQ(CalibrationStatus(), 2);
    ASSERT_EQ(DoCalibration(0, c.type, c.kind, 0), 1) << std::hex << xtr::test::Status();
    EXPECT_EQ(xtr::test::Status(), 0);
    EXPECT_EQ(CalibrationStatus(), 0);
    // The file's codes are the ones the (last) calibration reached.
    ShadingCacheHeader h;
    std::vector<uint16_t> table;
    uint32_t bytes = 0;
    ASSERT_EQ(xtr::calibration::ReadShadingCache(c.set, 1u << 20, h, table, bytes),
              xtr::calibration::CacheReadResult::Ok);
    auto& s = xtr::api::TheScanner();
    for (int q = 0; q < 3; ++q) {
        EXPECT_EQ(h.afeOffset[q], s.Calibration().afeOffset[q]);
        EXPECT_EQ(h.afeGain[q], s.Calibration().afeGain[q]);
    }
    EXPECT_FALSE(s.Request().calibrationScan);
    if (c.kind == 2 && c.type == 0) {
        CheckSet(c, 2, 1, 1200, 10400);
        CheckSet(c, 1, 1, 2400, 20800);
        CheckSet(c, 0, 1, 4800, 41600);
    } else {
        CheckSet(c, c.set, c.source, c.resolution, c.pixels);
    }
    // Another lamp: the query names no file for it.
    if (c.lamp == 1) {
        uint8_t out = 0xEE;
        ASSERT_EQ(SetLamp(0, 0), 1);
        EXPECT_EQ(GetCalibrationStatus(0, &out), 0);
        EXPECT_EQ(xtr::test::Status(), XTR_STATUS_READER_STOP);
        EXPECT_EQ(out, 0xEE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, CalibrationPass,
    ::testing::Values(PassCase{"AllReflective", 2, 0, 1, 300, 0, 1, 4800, 41600},
                      PassCase{"Reflective75", 3, 0, 1, 75, 2, 1, 600, 10400},
                      PassCase{"Reflective300", 3, 0, 1, 300, 2, 1, 600, 10400},
                      PassCase{"Reflective600", 3, 0, 1, 600, 2, 1, 600, 10400},
                      PassCase{"Reflective1200", 3, 0, 1, 1200, 2, 1, 1200, 10400},
                      PassCase{"Film", 2, 1, 4, 1200, 5, 4, 4800, 22400},
                      PassCase{"Infrared", 2, 2, 8, 1200, 9, 8, 2400, 11200}),
    [](const ::testing::TestParamInfo<PassCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace

namespace {

// A calibration that fails at a step answers that step's code, keeps the
// previous cache file of its set and leaves the scanner usable: the next
// calibration without the fault succeeds.
TEST(CalibrationFailure, EachStepHasItsCodeAndKeepsThePreviousFile) {
    ASSERT_TRUE(xtr::test::OpenWarm(kDevice, 1));
    ASSERT_TRUE(xtr::test::SetParameters(300));
    ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << xtr::test::Status();
    const std::string path = xtr::calibration::CacheFilePath(2);
    std::vector<uint8_t> before = FileBytes(path);
    ASSERT_EQ(before.size(), 14u + 12u * 10400u);
    xtr::test::Close();

    struct Case {
        std::string fault;
        uint16_t code;
    };
    const Case cases[] = {
        {"afebusy", XTR_STATUS_CALIBRATE_REFLECTIVE_MODE},     // the mode's AFE list
        {"motorstuck", XTR_STATUS_CALIBRATE_REFLECTIVE_OUTPUT_A},  // motor output A waits for the motor first
        {"nohome", XTR_STATUS_CALIBRATE_WHITE_SHADING},      // white shading's way home
        {"bulk@1", XTR_STATUS_CALIBRATE_REFLECTIVE_MOVE},      // the move's motor table, the first bulk transfer after the open
        {"zero@1", XTR_STATUS_CALIBRATE_AFE},      // the AFE calibration's first line never arrives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        (void)FindScannerEx(0, (std::string(kDevice) + ",fail=" + c.fault).c_str());
        EXPECT_EQ(DoCalibration(0, 0, 3, 0), 0);
        EXPECT_EQ(xtr::test::Status(), c.code);
        EXPECT_EQ(FileBytes(path), before);
        auto& s = xtr::api::TheScanner();
        EXPECT_FALSE(s.Request().calibrationScan);
        EXPECT_NE(s.Request().sideEdgeOffset, 0);
        xtr::test::Close();
        // The same unit without the fault calibrates again.
        ASSERT_EQ(FindScannerEx(0, kDevice), 1) << std::hex << xtr::test::Status();
        ASSERT_EQ(SetLamp(0, 1), 1) << std::hex << xtr::test::Status();
        EXPECT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << xtr::test::Status();
        before = FileBytes(path);
        EXPECT_EQ(before.size(), 14u + 12u * 10400u);
        xtr::test::Close();
    }
}

TEST(CalibrationRequests, KindsTypesAndResolutions) {
    using xtr::calibration::RoundUpTo600;
    EXPECT_EQ(RoundUpTo600(1000), 1200);
    EXPECT_EQ(RoundUpTo600(600), 600);
    EXPECT_EQ(RoundUpTo600(75), 600);
    EXPECT_EQ(RoundUpTo600(4800), 4800);
    EXPECT_EQ(RoundUpTo600(0), 0);
    // Requests with no pass answer 1 without touching the device (none is
    // open here) and keep lastStatus.
    for (const auto& [type, kind] : {std::pair{0, 1}, std::pair{4, 2}, std::pair{7, 3}, std::pair{0, 9}}) {
        EXPECT_EQ(DoCalibration(0, static_cast<uint8_t>(type), static_cast<uint8_t>(kind), 0), 1)
            << type << "," << kind;
    }
    // A pass without a device fails at its first step.
    EXPECT_EQ(DoCalibration(0, 0, 3, 0), 0);
    EXPECT_EQ(xtr::test::Status(), XTR_STATUS_CALIBRATE_FEED_BIT);
}

// A calibration asked for right after the lamp lit (no warm-up through
// SetLamp: the initialization's mode registers light the reflective lamp)
// waits for the lamp to settle: its AFE gains are those of a calibration
// made ten minutes later with the lamp fully warm. (Made at once, the gains
// were those of a lamp at two thirds of its light.)
TEST(CalibrationRequests, AColdLampSettlesBeforeTheCalibration) {
    ASSERT_EQ(FindScannerEx(0, "sim:seed=71"), 1) << std::hex << xtr::test::Status();
    ASSERT_EQ(InitializeScanner(0), 1) << std::hex << xtr::test::Status();
    // No lamp found warm by this process (whatever an earlier test left).
    ASSERT_EQ(SetLamp(0, 0), 1) << std::hex << xtr::test::Status();
    ASSERT_TRUE(xtr::test::SetParameters(600));
    const uint32_t start = xtr::platform::TickCount();
    ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << xtr::test::Status();
    EXPECT_GE(xtr::platform::TickCount() - start, 20000u) << "a cold lamp takes tens of seconds to settle";
    auto& s = xtr::api::TheScanner();
    uint16_t cold[3];
    for (int c = 0; c < 3; ++c) cold[c] = s.Calibration().afeGain[c];
    xtr::platform::SleepMs(600000);
    ASSERT_EQ(DoCalibration(0, 0, 3, 0), 1) << std::hex << xtr::test::Status();
    for (int c = 0; c < 3; ++c) {
        const double coldGain = 208.0 / (283.0 - cold[c]);
        const double warmGain = 208.0 / (283.0 - s.Calibration().afeGain[c]);
        EXPECT_NEAR(coldGain / warmGain, 1.0, 0.04) << "colour " << c << ": codes " << cold[c] << ", "
                                                  << s.Calibration().afeGain[c];
    }
    xtr::test::Close();
}

// Kind 2 type 0 waits 10 s of the device's time before its first pass and
// 1 s between passes.
TEST(CalibrationRequests, FullReflectiveCalibrationWaits) {
    ASSERT_TRUE(xtr::test::OpenWarm(kDevice, 1));
    const uint32_t start = xtr::platform::TickCount();
    ASSERT_EQ(DoCalibration(0, 0, 2, 0), 1) << std::hex << xtr::test::Status();
    EXPECT_GE(xtr::platform::TickCount() - start, 12000u);
    for (uint8_t set : {0, 1, 2}) EXPECT_EQ(FileBytes(xtr::calibration::CacheFilePath(set)).empty(), false);
    xtr::test::Close();
}

}  // namespace
