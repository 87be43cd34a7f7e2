// The sensor defects `xtrscan info` reports per stored calibration: the kit
// reads the library's calibration files with the library's own reader and
// counts what its defect finder sees, per channel, comparing each pixel of
// a full-resolution table (reflective 4800 dpi, film) with its own parity.
// A flawless sensor's table has none; a file no calibration can give is
// reported as unusable, a missing one not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/shading_cache.h"
#include "calibration_files.h"

namespace {

using xtrscan::StoredCalibration;
using xtrscan::StoredCalibrations;

class CalibrationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        if (base != nullptr) oldTmpdir_ = base;
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtrscan-cal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (oldTmpdir_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_, oldTmpdir_;
};

constexpr uint32_t kPixels = 2000;

// A table of a flawless sensor: every pixel the same dark level and
// coefficient, but for a gain step between even and odd pixels (the two
// registers of a staggered pair) of `oddStep`.
std::vector<uint16_t> FlatTable(double oddStep = 1.0) {
    std::vector<uint16_t> table(size_t{kPixels} * 6);
    for (uint32_t p = 0; p < kPixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            table[size_t{p} * 6 + 2 * c] = 0x0800;
            table[size_t{p} * 6 + 2 * c + 1] = static_cast<uint16_t>(0x3000 * ((p & 1) ? oddStep : 1.0));
        }
    }
    return table;
}

void Store(uint8_t set, const std::vector<uint16_t>& table) {
    xtr::calibration::ShadingCacheHeader header;
    for (int c = 0; c < 3; ++c) {
        header.afeOffset[c] = 100;
        header.afeGain[c] = 120;
    }
    ASSERT_TRUE(xtr::calibration::SaveShadingCache(set, header, table.data(),
                                                  static_cast<uint32_t>(table.size() * 2)));
}

const StoredCalibration* Find(const std::vector<StoredCalibration>& all, uint8_t set) {
    for (const auto& c : all)
        if (c.set == set) return &c;
    return nullptr;
}

TEST_F(CalibrationFiles, DefectsPerChannelZeroForAFlawlessSensor) {
    // Reflective 1200 dpi (binned, one phase) with a dead red pixel, a weak
    // green one and a hot blue one; reflective 4800 dpi (full resolution)
    // flawless but with a strong step between the registers, which a
    // comparison across parities would take for half the line being weak.
    std::vector<uint16_t> binned = FlatTable();
    binned[size_t{500} * 6 + 1] = 0;                       // red: dead
    binned[size_t{900} * 6 + 3] = 0x3000 * 2;              // green: responds at half
    binned[size_t{1300} * 6 + 4] = 0x0800 + 5000;          // blue: hot
    binned[size_t{1301} * 6 + 4] = 0x0800 + 5000;          // blue: hot
    Store(2, binned);
    Store(0, FlatTable(1.5));
    Store(5, FlatTable());

    const std::vector<StoredCalibration> all = StoredCalibrations();
    ASSERT_EQ(all.size(), 5u);
    struct Expect {
        uint8_t set;
        StoredCalibration::State state;
        size_t red, green, blue;
    };
    const Expect cases[] = {
        {2, StoredCalibration::State::Ok, 1, 1, 2},
        {0, StoredCalibration::State::Ok, 0, 0, 0},
        {5, StoredCalibration::State::Ok, 0, 0, 0},
        {1, StoredCalibration::State::Missing, 0, 0, 0},
        {9, StoredCalibration::State::Missing, 0, 0, 0},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE("set " + std::to_string(e.set));
        const StoredCalibration* c = Find(all, e.set);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->state, e.state);
        EXPECT_EQ(c->defects[0], e.red);
        EXPECT_EQ(c->defects[1], e.green);
        EXPECT_EQ(c->defects[2], e.blue);
        if (e.state == StoredCalibration::State::Ok) {
            EXPECT_EQ(c->pixels, kPixels);
        }
    }
}

TEST_F(CalibrationFiles, AFileNoCalibrationGivesIsUnusable) {
    Store(9, FlatTable());
    const std::string path = xtr::calibration::CacheFilePath(9);
    ASSERT_FALSE(path.empty());
    {
        // A table cut in the middle of a pixel.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(14 + 12 * 10 + 5, '\x01');
    }
    const std::vector<StoredCalibration> all = StoredCalibrations();
    const StoredCalibration* c = Find(all, 9);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, StoredCalibration::State::Unusable);
}

}  // namespace
