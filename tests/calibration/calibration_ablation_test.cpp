// Every calibration step against the flaw of the virtual scanner it is there
// for: the full calibration passes every check below, and a calibration with
// one step left out (or done the naive way) fails the check of that step.
// The variants are built here from the library's own building blocks over
// raw lines read with the calibration's AFE codes and shading off, and their
// tables applied to fresh raw lines the way the ASIC applies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ablation_session.h"
#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_math.h"

namespace {

using xtr::calibration::ShadingCacheHeader;
using xtr::test::RawLines;
using namespace xtr::test::ablation;

// Noise on. 4800 dpi (set 0): the even/odd smoothing acts there, the
// read-out registers' step is not binned away, and a speck of dust covers
// the most white lines.
constexpr const char* kDevice = "sim:seed=7,warm=1";
constexpr uint16_t kResolution = 4800;
constexpr uint8_t kSet = 0;
constexpr int32_t kDarkLines = 32;
constexpr int32_t kFreshLines = 32;
constexpr int32_t kNeighbours = 32;  // each side, for a column's local level

// ---- What the unit gives: calibration, raw lines ---------------------------

struct Unit {
    ShadingCacheHeader codes;       // the full calibration's AFE codes
    std::vector<uint16_t> table;    // and its table (the cache file)
    uint32_t unit = 0x2000;         // coefficient of gain 1.0
    int32_t target[3] = {0, 0, 0};  // white targets
    int32_t adjust[3] = {0, 0, 0};  // dark level adjustment of the mode
    RawLines white;                 // 80 white lines, as white shading reads them
    RawLines dark;                  // dark lines as dark shading reads them
    RawLines darkNoWait;            // dark lines right after the lamp's bit went off
    RawLines freshDark;             // a dark scan to correct
    RawLines strip;                 // a light grey surface to correct
    std::vector<bool> usable[3];    // columns a coefficient can serve (not dead or weak)
};

// The optical-black level of each channel: every second masked pixel of a
// still whole line for sets 0 and 5 (one parity), as the offset pass reads.
void BlackLevels(const RawLines& still, double out[3]) {
    auto& s = xtr::api::TheScanner();
    const int32_t first = s.Settings().OpticalBlack(0) - 1, count = s.Settings().OpticalBlack(1) / 2;
    for (int q = 0; q < 3; ++q) {
        double sum = 0;
        for (int32_t line = 0; line < still.lines; ++line) {
            for (int32_t k = 0; k < count; ++k) sum += still.Sample(line, first + 2 * k, q);
        }
        out[q] = sum / (still.lines * count);
    }
}

::testing::AssertionResult ReadStill(const ShadingCacheHeader& codes, int32_t lines, RawLines& out) {
    ReadRequest r;
    r.target = Target::StillWhite;
    r.resolution = kResolution;
    r.codes = codes;
    r.lines = lines;
    r.wholeLine = true;
    return ReadRaw(r, out);
}

// The AFE calibration the naive way: the offsets found with a fixed slope of
// -200 counts a code at gain 1, the gains raised to the white target, and
// the offsets not set again.
::testing::AssertionResult NaiveAfe(ShadingCacheHeader& codes) {
    for (int q = 0; q < 3; ++q) {
        codes.afeOffset[q] = 0;
        codes.afeGain[q] = 75;
    }
    RawLines line;
    for (int iteration = 0; iteration < 16; ++iteration) {
        if (auto ok = ReadStill(codes, 1, line); !ok) return ok;
        double black[3];
        BlackLevels(line, black);
        bool moved = false;
        for (int q = 0; q < 3; ++q) {
            const auto delta = static_cast<int32_t>(std::lround((2048.0 - black[q]) / -200.0));
            codes.afeOffset[q] = static_cast<uint16_t>(std::clamp(codes.afeOffset[q] + delta, 0, 255));
            moved = moved || delta != 0;
        }
        if (!moved) break;
    }
    for (int iteration = 0; iteration < 16; ++iteration) {
        if (auto ok = ReadStill(codes, 1, line); !ok) return ok;
        bool done = true;
        for (int q = 0; q < 3; ++q) {
            uint16_t max = 0;
            for (int32_t i = 100; i < line.pixels - 100; ++i) max = std::max(max, line.Sample(0, i, q));
            const double ratio = 53760.0 / std::max<uint16_t>(max, 1);
            const double wanted = 208.0 / (283.0 - codes.afeGain[q]) * ratio;
            codes.afeGain[q] = static_cast<uint16_t>(std::clamp(std::trunc(283.0 - 208.0 / wanted + 0.9), 75.0, 255.0));
            done = done && std::fabs(ratio - 1.0) < 0.1;
        }
        if (done) break;
    }
    return ::testing::AssertionSuccess();
}

// Median of the usable columns within kNeighbours of i (i itself left out).
double LocalMedian(const std::vector<double>& v, const std::vector<bool>& usable, int32_t i) {
    static std::vector<double> around;  // reused: this runs for every column of every check
    around.clear();
    const auto n = static_cast<int32_t>(v.size());
    for (int32_t k = std::max(i - kNeighbours, 0); k <= std::min(i + kNeighbours, n - 1); ++k) {
        const auto at = static_cast<size_t>(k);
        if (k != i && usable[at] && v[at] >= 0) around.push_back(v[at]);
    }
    if (around.empty()) return -1;
    std::nth_element(around.begin(), around.begin() + static_cast<long>(around.size() / 2), around.end());
    return around[around.size() / 2];
}

Unit* ReadUnit() {
    auto u = std::make_unique<Unit>();
    if (!xtr::test::OpenWarm(kDevice, 1) || !xtr::test::SetParameters(kResolution) || DoCalibration(0, 0, 3, 0) != 1) {
        ADD_FAILURE() << "calibration " << std::hex << xtr::test::Status();
        return nullptr;
    }
    uint32_t bytes = 0;
    if (xtr::calibration::ReadShadingCache(kSet, 1u << 20, u->codes, u->table, bytes) !=
        xtr::calibration::CacheReadResult::Ok) {
        ADD_FAILURE() << "no cache file";
        return nullptr;
    }
    auto& s = xtr::api::TheScanner();
    u->unit = xtr::calibration::ShadingUnit(s);
    for (int q = 0; q < 3; ++q) {
        u->target[q] = s.Settings().WhiteShading(q);
        u->adjust[q] = s.Settings().DarkShading(q) - 256;
    }
    ReadRequest r;
    r.resolution = kResolution;
    r.codes = u->codes;
    r.target = Target::WhiteSheet;
    r.lines = s.Settings().WhiteShading(3);
    bool ok = ReadRaw(r, u->white);
    r.target = Target::Dark;
    r.lines = kDarkLines;
    ok = ok && ReadRaw(r, u->dark) && ReadRaw(r, u->freshDark);
    r.directLampOff = true;
    r.darkWaitMs = 0;
    ok = ok && ReadRaw(r, u->darkNoWait);
    r.directLampOff = false;
    r.target = Target::Strip;
    r.lines = kFreshLines;
    ok = ok && ReadRaw(r, u->strip);
    if (!ok) {
        ADD_FAILURE() << "reading the unit";
        return nullptr;
    }
    // Dead and weak columns: less than 0.6 of their neighbours' response.
    const int32_t P = u->white.pixels;
    std::vector<uint16_t> white(static_cast<size_t>(P) * 3), dark(static_cast<size_t>(P) * 3);
    xtr::calibration::WhiteColumnMeans(u->white.samples.data(), P, u->white.lines, P * 6, white.data(),
                                       white.data() + 1, white.data() + 2, 3, 48);
    xtr::calibration::DarkColumnMeans(u->dark.samples.data(), P, u->dark.lines, P * 6, dark.data(), dark.data() + 1,
                                      dark.data() + 2, 3, 48);
    for (int q = 0; q < 3; ++q) {
        std::vector<double> response(static_cast<size_t>(P));
        for (int32_t i = 0; i < P; ++i) {
            response[static_cast<size_t>(i)] =
                double(white[static_cast<size_t>(3 * i + q)]) - dark[static_cast<size_t>(3 * i + q)];
        }
        // (The masked pixels at the ends respond to nothing, like their
        // neighbours: they count as dead by the line's median response.)
        const std::vector<bool> all(static_cast<size_t>(P), true);
        std::vector<double> sorted(response);
        std::nth_element(sorted.begin(), sorted.begin() + P / 2, sorted.end());
        const double median = sorted[static_cast<size_t>(P / 2)];
        u->usable[q].assign(static_cast<size_t>(P), true);
        for (int32_t i = 0; i < P; ++i) {
            const double pixel = response[static_cast<size_t>(i)];
            u->usable[q][static_cast<size_t>(i)] =
                pixel >= 0.5 * median && pixel >= 0.6 * LocalMedian(response, all, i);
        }
    }
    return u.release();
}

// ---- Tables: the dark-shading steps, each one switchable ------------------

enum class DarkLevels { PerPixel, OnePerChannel, None };

struct Recipe {
    DarkLevels dark = DarkLevels::PerPixel;
    bool splitParity = true;    // set 0: even and odd pixels smoothed apart
    bool trimmedWhite = true;   // else the plain mean of every white line
    bool darkAfterWait = true;  // else the dark lines right after the lamp went off
};

std::vector<uint16_t> BuildTable(const Unit& u, const Recipe& r) {
    const int32_t P = u.white.pixels, S = 3 * P;
    std::vector<uint16_t> table(static_cast<size_t>(S) * 2);
    if (r.trimmedWhite) {
        xtr::calibration::WhiteColumnMeans(u.white.samples.data(), P, u.white.lines, P * 6, table.data() + 1,
                                           table.data() + 3, table.data() + 5, 6, 48);
    } else {
        for (int32_t s = 0; s < S; ++s) {
            uint32_t sum = 0;
            for (int32_t line = 0; line < u.white.lines; ++line) sum += u.white.Sample(line, s / 3, s % 3);
            const auto mean = static_cast<uint16_t>(sum / static_cast<uint32_t>(u.white.lines));
            table[static_cast<size_t>(2 * s + 1)] = mean == 0 ? 0xFFFF : mean;
        }
    }
    const RawLines& d = r.darkAfterWait ? u.dark : u.darkNoWait;
    std::vector<uint16_t> means(static_cast<size_t>(S));
    xtr::calibration::DarkColumnMeans(d.samples.data(), P, d.lines, P * 6, means.data(), means.data() + 1,
                                      means.data() + 2, 3, 48);
    // Smoothing, coefficients and repair with the figures dark shading uses
    // for a reflective pass at 4800 dpi: threshold 105, windows of 200 (each
    // parity) or 250, repair of pixels 600 apart from both same-parity
    // neighbours with their own level less 256.
    std::vector<uint16_t> smoothed(means);
    constexpr int32_t kThreshold = 105;
    if (r.dark == DarkLevels::PerPixel) {
        const bool split = r.splitParity;
        const int32_t window = split ? 200 : 250, count = split ? P / 2 : P, stride = split ? 6 : 3;
        for (int32_t k = 0; k < (split ? 6 : 3); ++k) {
            const int32_t n = std::min(count, (S - k + stride - 1) / stride);
            xtr::calibration::SmoothDarkLine(means.data() + k, smoothed.data() + k, n, window, stride, 1, 0, kThreshold,
                                             u.adjust[k % 3]);
        }
    } else {
        for (int q = 0; q < 3; ++q) {
            double sum = 0;
            for (int32_t i = 0; i < P; ++i) sum += means[static_cast<size_t>(3 * i + q)];
            const int32_t level = r.dark == DarkLevels::None ? 0 : static_cast<int32_t>(sum / P) + u.adjust[q];
            const auto word = static_cast<uint16_t>(std::clamp(level, 0, 65535));
            for (int32_t i = 0; i < P; ++i) smoothed[static_cast<size_t>(3 * i + q)] = word;
        }
    }
    for (int32_t s = 0; s < S; ++s) table[static_cast<size_t>(2 * s)] = smoothed[static_cast<size_t>(s)];
    xtr::calibration::CoefficientSettings settings;
    for (int q = 0; q < 3; ++q) settings.target[q] = u.target[q];
    settings.unit = u.unit;
    settings.fromWhiteOnly = r.dark == DarkLevels::None;
    xtr::calibration::ComputeShadingCoefficients(table.data(), table.data() + 2, table.data() + 4, P, 6, 48, settings);
    if (r.dark == DarkLevels::None) return table;
    const auto corrected = [&](int32_t j, int q) {
        const size_t s = static_cast<size_t>(3 * j + q);
        const float v = static_cast<float>(table[2 * s + 1]) / static_cast<float>(u.unit) * smoothed[s];
        return static_cast<int32_t>(static_cast<uint16_t>(v));
    };
    for (int32_t i = 2; i < P - 2; ++i) {
        for (int q = 0; q < 3; ++q) {
            const int32_t v = corrected(i, q);
            if (std::abs(v - corrected(i - 2, q)) > 600 && std::abs(v - corrected(i + 2, q)) > 600) {
                table[static_cast<size_t>(6 * i + 2 * q)] =
                    static_cast<uint16_t>(std::clamp(means[static_cast<size_t>(3 * i + q)] - 256, 0, 65535));
            }
        }
    }
    return table;
}

// ---- Checks -----------------------------------------------------------------

struct Verdict {
    bool pass = true;
    std::string detail;
    bool measured = true;  // false: the lines or the scan could not be had
};

Verdict NotMeasured(const std::string& why) {
    char code[16];
    std::snprintf(code, sizeof code, " (0x%04X)", xtr::test::Status());
    return {false, why + code, false};
}

// A dark scan corrected by the table is flat: no usable column stands out
// from its neighbours (hot pixels, per-pixel dark signal), and the level
// along the line does not follow the structured dark signal.
constexpr double kDarkColumnLimit = 500;  // counts of 65535
constexpr double kDarkWaveLimit = 600;
Verdict DarkScanFlat(const Unit& u, const std::vector<uint16_t>& table, int32_t shift) {
    const auto means = CorrectedColumnMeans(u.freshDark, table, u.unit, shift);
    Verdict v;
    char text[200];
    for (int q = 0; q < 3; ++q) {
        const auto& usable = u.usable[q];
        int streaks = 0;
        double worst = 0;
        for (int32_t i = kNeighbours; i < u.freshDark.pixels - kNeighbours; ++i) {
            if (!usable[static_cast<size_t>(i)]) continue;
            const double d = std::fabs(means[q][static_cast<size_t>(i)] - LocalMedian(means[q], usable, i));
            worst = std::max(worst, d);
            if (d > kDarkColumnLimit) ++streaks;
        }
        // Level along the line: means of 1024-column blocks.
        double lo = 1e9, hi = -1e9;
        for (int32_t b = 0; b + 1024 <= u.freshDark.pixels; b += 1024) {
            double sum = 0;
            int n = 0;
            for (int32_t i = b; i < b + 1024; ++i) {
                if (usable[static_cast<size_t>(i)]) {
                    sum += means[q][static_cast<size_t>(i)];
                    ++n;
                }
            }
            if (n == 0) continue;
            lo = std::min(lo, sum / n);
            hi = std::max(hi, sum / n);
        }
        std::snprintf(text, sizeof text, "ch%d: %d streaks (worst %.0f), level %.0f..%.0f; ", q, streaks, worst, lo,
                      hi);
        v.detail += text;
        v.pass = v.pass && streaks == 0 && hi - lo < kDarkWaveLimit;
    }
    return v;
}

// Even and odd pixels (the two read-out registers) read alike in a dark
// scan corrected by the table. They cannot agree exactly: the mode's dark
// adjustment leaves a pedestal of about 400 counts, which the coefficients
// scale, and the registers' gains differ by 2..4 %: some 15..25 counts.
constexpr double kParityLimit = 40;  // counts of 65535
Verdict EvenOddAlike(const Unit& u, const std::vector<uint16_t>& table, int32_t shift) {
    const auto means = CorrectedColumnMeans(u.freshDark, table, u.unit, shift);
    Verdict v;
    char text[200];
    for (int q = 0; q < 3; ++q) {
        double sum[2] = {0, 0};
        int n[2] = {0, 0};
        for (int32_t i = 0; i < u.freshDark.pixels; ++i) {
            if (!u.usable[q][static_cast<size_t>(i)] || means[q][static_cast<size_t>(i)] < 0) continue;
            sum[i % 2] += means[q][static_cast<size_t>(i)];
            ++n[i % 2];
        }
        const double even = sum[0] / n[0], odd = sum[1] / n[1];
        std::snprintf(text, sizeof text, "ch%d: even %.1f odd %.1f; ", q, even, odd);
        v.detail += text;
        v.pass = v.pass && std::fabs(even - odd) < kParityLimit;
    }
    return v;
}

// A light grey surface (the start strip, 0.85) corrected by the table is
// flat: no usable column stands out from its neighbours.
constexpr double kGreyColumnLimit = 0.015;  // of the local level
Verdict GreyFlat(const Unit& u, const std::vector<uint16_t>& table, int32_t shift) {
    const auto means = CorrectedColumnMeans(u.strip, table, u.unit, shift);
    Verdict v;
    char text[200];
    for (int q = 0; q < 3; ++q) {
        int streaks = 0;
        double worst = 0;
        for (int32_t i = kNeighbours; i < u.strip.pixels - kNeighbours; ++i) {
            if (!u.usable[q][static_cast<size_t>(i)] || means[q][static_cast<size_t>(i)] < 0) continue;
            const double local = LocalMedian(means[q], u.usable[q], i);
            const double d = std::fabs(means[q][static_cast<size_t>(i)] - local) / local;
            worst = std::max(worst, d);
            if (d > kGreyColumnLimit) ++streaks;
        }
        std::snprintf(text, sizeof text, "ch%d: %d streaks (worst %.2f %%); ", q, streaks, 100 * worst);
        v.detail += text;
        v.pass = v.pass && streaks == 0;
    }
    return v;
}

// The same through the restore at scan start: the table stored as the
// set's cache file (moved `shift` pixels), a 4800-dpi 48-bit scan of blank
// paper on the chart (0.90) that the restore corrects, no usable column
// standing out from its neighbours.
Verdict ScanGreyFlat(const Unit& u, const std::vector<uint16_t>& table, int32_t shift) {
    const auto pixels = static_cast<int32_t>(table.size() / 6);
    std::vector<uint16_t> moved(table.size());
    for (int32_t i = 0; i < pixels; ++i) {
        const int32_t from = std::clamp(i - shift, 0, pixels - 1);
        std::copy_n(table.begin() + 6 * from, 6, moved.begin() + 6 * i);
    }
    if (!xtr::calibration::SaveShadingCache(kSet, u.codes, moved.data(), static_cast<uint32_t>(moved.size() * 2))) {
        return NotMeasured("cache file not written");
    }
    ScanParameter p{};
    p.xResolution = p.yResolution = kResolution;
    p.left = 2400;
    p.top = 45600;  // below the chart's blocks, above its corner squares
    p.width = 12000;
    p.length = 64;  // the least a window may be
    p.bitsPerPixel = 48;
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
    XtrDataStatus ds{};
    if (!SetScanParameter(0, &p) || !SetGamma(0, curve.data(), 0, 0) || !GetDataStatus(0, &ds)) {
        return NotMeasured("scan parameters");
    }
    std::vector<uint8_t> data(static_cast<size_t>(ds.lineSize) * ds.lines);
    bool ok = StartScanEx(0, 0) == 1;
    // The table pixel of output pixel 0: the window's first read-out pixel
    // less the table's.
    const uint8_t* regs = xtr::api::TheScanner().Channel().registerShadow;
    const int32_t first = (regs[0x30] << 8 | regs[0x31]) - u.codes.pixelStart;
    for (uint32_t done = 0; ok && done < ds.lines; done += 8) {
        const uint32_t n = std::min<uint32_t>(8, ds.lines - done);
        ok = ReadScan(0, 0, data.data() + static_cast<size_t>(done) * ds.lineSize, n * ds.lineSize) == 1;
    }
    (void)StopScanEx(0, 0);
    // The calibration's own file again.
    (void)xtr::calibration::SaveShadingCache(kSet, u.codes, u.table.data(), static_cast<uint32_t>(u.table.size() * 2));
    if (!ok) return NotMeasured("scan failed");
    const auto width = static_cast<int32_t>(ds.lineSize / 6);
    Verdict v;
    char text[200];
    for (int q = 0; q < 3; ++q) {
        std::vector<double> means(static_cast<size_t>(width), 0.0);
        for (uint32_t line = 0; line < ds.lines; ++line) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t at = static_cast<size_t>(line) * ds.lineSize + 6 * static_cast<size_t>(x) + 2 * q;
                means[static_cast<size_t>(x)] += data[at] | data[at + 1] << 8;
            }
        }
        for (double& m : means) m /= ds.lines;
        // At 4800 dpi the read-out averages each pixel with its right-hand
        // neighbour: a column is usable when both of its sensor pixels are.
        std::vector<bool> usable(static_cast<size_t>(width), false);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t t = first + x;
            usable[static_cast<size_t>(x)] = t >= 0 && t + 1 < static_cast<int32_t>(u.usable[q].size()) &&
                                             u.usable[q][static_cast<size_t>(t)] &&
                                             u.usable[q][static_cast<size_t>(t + 1)];
        }
        int streaks = 0, skipped = 0;
        double worst = 0;
        for (int32_t x = kNeighbours; x < width - kNeighbours; ++x) {
            if (!usable[static_cast<size_t>(x)]) {
                ++skipped;
                continue;
            }
            const double local = LocalMedian(means, usable, x);
            const double d = std::fabs(means[static_cast<size_t>(x)] - local) / local;
            worst = std::max(worst, d);
            if (d > kGreyColumnLimit) ++streaks;
        }
        std::snprintf(text, sizeof text, "ch%d: %d streaks (worst %.2f %%, %d dead or weak); ", q, streaks, 100 * worst,
                      skipped);
        v.detail += text;
        v.pass = v.pass && streaks == 0;
    }
    return v;
}

// The black level on the optical-black pixels with the codes is 2048 within
// 100 counts, or within half a code where one code moves it further.
Verdict BlackOnTarget(const ShadingCacheHeader& codes) {
    Verdict v;
    RawLines still, next;
    ShadingCacheHeader nextCodes = codes;
    for (uint16_t& c : nextCodes.afeOffset) c = static_cast<uint16_t>(std::min(c + 1, 255));
    if (!ReadStill(codes, 8, still) || !ReadStill(nextCodes, 8, next)) return NotMeasured("read failed");
    double level[3], nextLevel[3];
    BlackLevels(still, level);
    BlackLevels(next, nextLevel);
    char text[200];
    for (int q = 0; q < 3; ++q) {
        const double step = std::fabs(level[q] - nextLevel[q]);
        const double limit = std::max(100.0, step / 2 + 40);
        std::snprintf(text, sizeof text, "ch%d: black %.0f (step %.0f, offset %d gain %d); ", q, level[q], step,
                      codes.afeOffset[q], codes.afeGain[q]);
        v.detail += text;
        v.pass = v.pass && std::fabs(level[q] - 2048.0) <= limit;
    }
    return v;
}

// ---- The cases ---------------------------------------------------------------

// The unit, read once per test program; the device stays open for the
// checks that read more lines.
const Unit* TheUnit() {
    static const std::unique_ptr<Unit> unit(ReadUnit());
    return unit.get();
}

class CloseDevice : public ::testing::Environment {
public:
    void TearDown() override { xtr::test::Close(); }
};
[[maybe_unused]] ::testing::Environment* const kCloseDevice = ::testing::AddGlobalTestEnvironment(new CloseDevice);

enum class Check { DarkScanFlat, EvenOddAlike, GreyFlat, ScanGreyFlat, BlackOnTarget };

const char* CheckName(Check c) {
    switch (c) {
        case Check::DarkScanFlat:
            return "dark scan flat";
        case Check::EvenOddAlike:
            return "even and odd alike";
        case Check::GreyFlat:
            return "grey surface flat";
        case Check::ScanGreyFlat:
            return "scanned paper flat";
        case Check::BlackOnTarget:
            return "black on target";
    }
    return "?";
}

// A calibration: the library's own (its cache file and codes), or one
// rebuilt here from `recipe`; its table placed `shift` pixels off; its AFE
// offsets found the naive way.
struct Calibration {
    bool library = true;
    Recipe recipe;
    int32_t shift = 0;
    bool naiveAfe = false;
};

Verdict Evaluate(const Unit& u, const Calibration& c, Check check) {
    const std::vector<uint16_t> table = c.library ? u.table : BuildTable(u, c.recipe);
    switch (check) {
        case Check::DarkScanFlat:
            return DarkScanFlat(u, table, c.shift);
        case Check::EvenOddAlike:
            return EvenOddAlike(u, table, c.shift);
        case Check::GreyFlat:
            return GreyFlat(u, table, c.shift);
        case Check::ScanGreyFlat:
            return ScanGreyFlat(u, table, c.shift);
        case Check::BlackOnTarget: {
            if (!c.naiveAfe) return BlackOnTarget(u.codes);
            ShadingCacheHeader naive;
            if (!NaiveAfe(naive)) return NotMeasured("naive AFE calibration failed");
            return BlackOnTarget(naive);
        }
    }
    return NotMeasured("no such check");
}

constexpr Check kEveryCheck[] = {Check::DarkScanFlat, Check::EvenOddAlike, Check::GreyFlat, Check::ScanGreyFlat,
                                 Check::BlackOnTarget};

// The full calibration, and the same steps rebuilt here from the raw lines
// (so that a variant's failure comes from its one step, not from the
// rebuilding), pass every check.
TEST(CalibrationAblation, FullCalibrationPassesEveryCheck) {
    const Unit* u = TheUnit();
    ASSERT_NE(u, nullptr);
    for (const bool library : {true, false}) {
        for (const Check check : kEveryCheck) {
            const Verdict v = Evaluate(*u, Calibration{library, {}, 0, false}, check);
            ASSERT_TRUE(v.measured) << v.detail;
            std::printf("%s, %s: %s\n", library ? "library" : "rebuilt", CheckName(check), v.detail.c_str());
            EXPECT_TRUE(v.pass) << (library ? "library" : "rebuilt") << ", " << CheckName(check) << ": " << v.detail;
        }
    }
}

struct Variant {
    const char* name;
    Calibration calibration;
    Check check;  // the check of the step left out
    bool caught;  // false: leaving the step out changes nothing measurable (see the case)
};

class StepLeftOut : public ::testing::TestWithParam<Variant> {};

TEST_P(StepLeftOut, IsCaughtByItsCheck) {
    const Variant& c = GetParam();
    const Unit* u = TheUnit();
    ASSERT_NE(u, nullptr);
    const Verdict v = Evaluate(*u, c.calibration, c.check);
    ASSERT_TRUE(v.measured) << v.detail;
    std::printf("%s, %s: %s\n", c.name, CheckName(c.check), v.detail.c_str());
    EXPECT_EQ(v.pass, !c.caught) << CheckName(c.check) << ": " << v.detail;
}

Calibration Rebuilt(Recipe r) { return Calibration{false, r, 0, false}; }

INSTANTIATE_TEST_SUITE_P(
    Ablation, StepLeftOut,
    ::testing::Values(
        // Dark words 0, coefficients from the white alone: the black level
        // and the hot pixels show in the dark.
        Variant{"NoDarkSubtraction", Rebuilt({DarkLevels::None}), Check::DarkScanFlat, true},
        // One dark level per channel: the structured dark signal and the hot
        // pixels show.
        Variant{"OneDarkLevelPerChannel", Rebuilt({DarkLevels::OnePerChannel}), Check::DarkScanFlat, true},
        // One smoothing over both read-out registers: where a sample lies
        // within the threshold of the window's mean it takes a level half a
        // register step off, and the two parities drift apart.
        Variant{"EvenAndOddSmoothedTogether", Rebuilt({DarkLevels::PerPixel, false}), Check::EvenOddAlike, true},
        // The plain column mean of the white lines: dust on the sheet pulls
        // it down and its columns come out too bright.
        Variant{"PlainWhiteMean", Rebuilt({DarkLevels::PerPixel, true, false}), Check::GreyFlat, true},
        // The library's table one pixel off either way: every column gets its
        // neighbour's correction (the other register, the other PRNU).
        Variant{"TableOnePixelRight", Calibration{true, {}, 1, false}, Check::GreyFlat, true},
        Variant{"TableOnePixelLeft", Calibration{true, {}, -1, false}, Check::GreyFlat, true},
        // The same through the restore: a cache file whose table is moved by
        // a pixel, a scan of blank paper.
        Variant{"RestoredTableOnePixelOff", Calibration{true, {}, 1, false}, Check::ScanGreyFlat, true},
        // Offsets with a fixed slope of -200 a code at gain 1, no second
        // offset pass: at the calibrated gain a code moves black by about
        // 240 counts and the gain moved it by some 600..900.
        Variant{"FixedSlopeNoSecondOffsetPass", Calibration{true, {}, 0, true}, Check::BlackOnTarget, true},
        // Dark lines from the moment the lamp's bit goes off, with no wait at
        // all: not caught. The scan start takes some 130..180 ms of the
        // device's time and the re-alignment of the 4800-dpi rows another
        // 200 lines before the first line is kept, while the lamp's
        // afterglow (12 ms) is gone after about 150 ms; the driver's lamp
        // switch also waits 500 ms after switching off.
        Variant{"NoWaitBeforeDarkLinesChangesNothing", Rebuilt({DarkLevels::PerPixel, true, true, false}),
                Check::DarkScanFlat, false}),
    [](const ::testing::TestParamInfo<Variant>& testCase) { return std::string(testCase.param.name); });

}  // namespace
