// The calibration restore at scan start, against the virtual scanner with
// cache files written here: a missing or unusable file keeps the scan from
// starting (0x9B81) with nothing sent to shading memory; a valid one is
// placed in the form and at the place the scan's source and resolution call
// for, which the trace shows as the size of the one shading transfer; AFE
// codes from the AG data stay in range, those of a file beyond the AFE refuse it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/shading_cache.h"
#include "calibration/shading_upload.h"
#include "calibration_session.h"

namespace {

using xtr::calibration::CacheFilePath;
using xtr::calibration::ShadingCacheHeader;
using xtr::test::ReadLines;
using xtr::test::Status;

// Window bases of the modes (read-out pixels at divider 1, 2, 4) and the
// calibration windows' first pixels the files record.
constexpr uint16_t kBase4800 = 2016, kBase2400 = 992, kBase1200 = 480;

std::string TracePath() { return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/restore.trace"; }
std::string Device() { return "sim:noise=0,warm=1,trace=" + TracePath(); }

uint16_t FileStart(uint8_t set) {
    switch (set) {
        case 0: return kBase4800;
        case 1: return kBase2400;
        case 5: return kBase4800 + 9600;
        case 9: return kBase2400 + 4800;
        default: return kBase1200;
    }
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A cache file of `pixels` pixels: header, then identity-like pairs.
std::vector<uint8_t> CacheBytes(uint32_t pixels, uint16_t pixelStart, const uint16_t offsets[3] = nullptr,
                                const uint16_t gains[3] = nullptr) {
    std::vector<uint8_t> b;
    auto put = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (int c = 0; c < 3; ++c) put(offsets ? offsets[c] : 0x60);
    for (int c = 0; c < 3; ++c) put(gains ? gains[c] : 0x4B);
    put(pixelStart);
    for (uint32_t p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            put(0x0800);
            put(0x2000);
        }
    }
    return b;
}

uint32_t WindowPixels(uint8_t set) {
    return xtr::calibration::shading_upload::CalibrationWindowPixels(xtr::api::TheScanner(), set);
}

void WriteValidFile(uint8_t set) { WriteBytes(CacheFilePath(set), CacheBytes(WindowPixels(set), FileStart(set))); }

void WriteAllValidFiles() {
    for (uint8_t set : {0, 1, 2, 5, 9}) WriteValidFile(set);
}

struct ScanCase {
    const char* name;
    uint8_t sourceKind;  // 0 reflective, 1 film
    uint8_t lamp;        // 1, 4, 8
    uint16_t dpi;
};

// Starts a scan and, when it starts, reads it to the end and stops it.
// Returns StartScanEx's answer; `status` its status.
int Scan(const ScanCase& c, uint16_t& status, uint8_t option15 = 0) {
    ScanParameter p{};
    p.xResolution = p.yResolution = c.dpi;
    p.left = c.sourceKind == 0 ? 4800 : 14400;
    p.top = c.sourceKind == 0 ? 4800 : 9600;
    p.width = 2400;
    p.length = 96;
    p.sourceKind = c.sourceKind;
    p.bitsPerPixel = c.lamp == 8 ? 8 : 24;  // infrared is one channel
    p.option15 = option15;
    if (!SetScanParameter(0, &p)) {
        status = Status();
        ADD_FAILURE() << "SetScanParameter " << std::hex << status;
        return 0;
    }
    XtrDataStatus ds{};
    GetDataStatus(0, &ds);
    const int started = StartScanEx(0, 0);
    status = Status();
    if (started) {
        // Blocks of up to 16 lines, as a front end reads.
        std::vector<uint8_t> data(static_cast<size_t>(ds.lineSize) * 16);
        for (uint32_t done = 0; done < ds.lines;) {
            const uint32_t n = std::min<uint32_t>(16, ds.lines - done);
            if (!ReadScan(0, 0, data.data(), n * ds.lineSize)) {
                ADD_FAILURE() << "ReadScan at line " << done << ": " << std::hex << Status();
                break;
            }
            done += n;
        }
    }
    EXPECT_TRUE(StopScanEx(0, 0)) << std::hex << Status();
    return started;
}

// Trace lines from `from` on that start with `prefix`.
std::vector<std::string> TraceLines(size_t from, const std::string& prefix) {
    const std::vector<std::string> all = ReadLines(TracePath());
    std::vector<std::string> out;
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    }
    return out;
}

// Bytes a transfer from address 0 covers when the last of `pixels` table
// pixels lands in slot `lastSlot`.
uint32_t BytesToSlot(uint32_t lastSlot) { return 2 * (lastSlot / 42 * 256 + lastSlot % 42 * 6 + 6); }

class RestoreScan : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xtr::test::OpenWarm(Device().c_str(), 1));
        WriteAllValidFiles();
    }
    void TearDown() override {
        xtr::test::Close();
        for (uint8_t set : {0, 1, 2, 5, 9}) std::remove(CacheFilePath(set).c_str());
    }
    static size_t TraceLength() { return ReadLines(TracePath()).size(); }
    static void Lamp(uint8_t lamp) { ASSERT_TRUE(xtr::test::OpenWarm(Device().c_str(), lamp)); }
};

TEST_F(RestoreScan, UnusableCacheFilesKeepTheScanFromStarting) {
    const uint32_t p2 = WindowPixels(2), p1 = WindowPixels(1);
    struct Case {
        const char* name;
        uint8_t set;
        uint16_t dpi;
        std::vector<uint8_t> bytes;  // empty with `missing`
        bool missing;
    } cases[] = {
        {"missing", 2, 300, {}, true},
        {"shorter than the header", 2, 300, std::vector<uint8_t>(13, 0x60), false},
        {"header only", 2, 300, CacheBytes(0, kBase1200), false},
        {"truncated table", 2, 300, CacheBytes(p2 - 1, kBase1200), false},
        {"ragged table", 2, 1200, [&] { auto b = CacheBytes(p2, kBase1200); b.erase(b.end() - 5, b.end()); return b; }(), false},
        {"oversized", 2, 1200, CacheBytes(p2 + 1, kBase1200), false},
        {"another set's table (larger)", 2, 600, CacheBytes(p1, kBase2400), false},
        {"another set's table (smaller)", 0, 200, CacheBytes(p2, kBase1200), false},
        {"another set's table at 4800 dpi", 0, 4800, CacheBytes(p1, kBase2400), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.missing) {
            std::remove(CacheFilePath(c.set).c_str());
        } else {
            WriteBytes(CacheFilePath(c.set), c.bytes);
        }
        const size_t mark = TraceLength();
        uint16_t status = 0;
        EXPECT_EQ(Scan({c.name, 0, 1, c.dpi}, status), 0);
        EXPECT_EQ(status, XTR_STATUS_NO_CALIBRATION);
        EXPECT_TRUE(TraceLines(mark, "bulk-out 3c").empty()) << "a table reached shading memory";
        // Shading is left off.
        const std::vector<std::string> writes = TraceLines(mark, "write 01 ");
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(std::stoul(writes.back().substr(9), nullptr, 16) & 0x20, 0u) << writes.back();
        WriteValidFile(c.set);
    }
    // A valid file again: the scan starts.
    uint16_t status = 0;
    EXPECT_EQ(Scan({"valid", 0, 1, 300}, status), 1) << std::hex << status;
}

TEST_F(RestoreScan, EachResolutionRestoresItsSetInItsForm) {
    // `direct`: placed per read-out pixel, `pixels` table pixels from
    // read-out pixel `start`; otherwise per output pixel from slot 0, the
    // table of `tableDpi` cut to the window and averaged to the scan's dpi.
    struct Case {
        ScanCase scan;
        bool direct;
        uint32_t pixels;   // direct: table pixels placed
        uint16_t start;    // direct: read-out pixel of table pixel 0
        int32_t tableDpi;  // per output: the file's resolution
        int32_t xDpi;      // per output: the scan's (75 scans at 100)
    } cases[] = {
        {{"reflective 4800", 0, 1, 4800}, true, 41600, kBase4800, 0, 0},
        {{"reflective 2400", 0, 1, 2400}, true, 20800, kBase2400, 0, 0},
        {{"reflective 1200", 0, 1, 1200}, true, 10400, kBase1200, 0, 0},
        {{"reflective 800, the 4800 file", 0, 1, 800}, true, 10400, kBase1200, 0, 0},
        {{"reflective 600", 0, 1, 600}, false, 0, 0, 1200, 600},
        {{"reflective 300", 0, 1, 300}, false, 0, 0, 1200, 300},
        {{"reflective 200, the 4800 file", 0, 1, 200}, false, 0, 0, 4800, 200},
        {{"reflective 150", 0, 1, 150}, false, 0, 0, 1200, 150},
        {{"reflective 75", 0, 1, 75}, false, 0, 0, 1200, 100},
        {{"reflective 50", 0, 1, 50}, false, 0, 0, 1200, 50},
        {{"film 4800", 1, 4, 4800}, true, 22400, kBase4800 + 9600, 0, 0},
        {{"film 2400, half table", 1, 4, 2400}, true, 11200, kBase2400 + 4800, 0, 0},
        {{"film 1200, quarter table", 1, 4, 1200}, true, 5600, kBase1200 + 2400, 0, 0},
        {{"infrared 2400", 1, 8, 2400}, true, 11200, kBase2400 + 4800, 0, 0},
        {{"infrared 1200, half table", 1, 8, 1200}, true, 5600, kBase1200 + 2400, 0, 0},
    };
    uint8_t lamp = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan.name);
        if (c.scan.lamp != lamp) {
            xtr::test::Close();
            Lamp(c.scan.lamp);
            lamp = c.scan.lamp;
        }
        const size_t mark = TraceLength();
        uint16_t status = 0;
        ASSERT_EQ(Scan(c.scan, status), 1) << std::hex << status;
        // One transfer from address 0 (the channel sends it in pieces).
        uint32_t bytes = 0;
        for (const std::string& t : TraceLines(mark, "bulk-out 3c ")) bytes += static_cast<uint32_t>(std::stoul(t.substr(12)));
        ASSERT_GT(bytes, 0u);
        auto& s = xtr::api::TheScanner();
        if (c.direct) {
            const auto lead = static_cast<uint32_t>(s.Settings().WhiteShading(6));
            EXPECT_EQ(bytes, BytesToSlot(c.start + c.pixels - 1 - lead)) << "lead " << lead;
        } else {
            // The scan's window starts at pixelStart (1200-dpi read-out).
            const uint32_t skip = (s.Request().pixelStart - kBase1200) * static_cast<uint32_t>(c.tableDpi / 1200);
            const uint32_t filePixels = c.tableDpi == 4800 ? WindowPixels(0) : WindowPixels(2);
            const uint32_t out = (filePixels - skip) / static_cast<uint32_t>(c.tableDpi / c.xDpi);
            EXPECT_EQ(bytes, BytesToSlot(out - 1));
            // Slot j corrects output pixel j from here on.
            const std::vector<std::string> writes = TraceLines(mark, "write 01 ");
            bool perOutput = false;
            for (const std::string& w : writes) perOutput |= (std::stoul(w.substr(9), nullptr, 16) & 0x02) != 0;
            EXPECT_TRUE(perOutput);
        }
    }
}

// The window's first read-out pixel (registers 0x30-0x31) is placed on the
// exact unit the scan asks for: left + the side offset (540 units from the
// start-position search), at every resolution, whatever the read-out divider.
// Rounding the side offset to output pixels put the window 4 units right at
// 150, 300 and 600 dpi, 12 at 200 and 28 left at 75.
TEST_F(RestoreScan, WindowStartsOnTheExactUnitAtEveryResolution) {
    auto& s = xtr::api::TheScanner();
    ASSERT_NE(s.Request().sideEdgeOffset, 0);
    const int32_t side = s.Request().sideEdgeOffset + s.Settings().StartEdge(s.Request().startEdgeIndex, 1);
    for (uint16_t dpi : {50, 75, 150, 200, 300, 600, 800, 1200, 2400, 4800}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        uint16_t status = 0;
        ASSERT_EQ(Scan({"window", 0, 1, dpi}, status), 1) << std::hex << status;
        const uint32_t first = (uint32_t{s.Channel().registerShadow[0x30]} << 8) | s.Channel().registerShadow[0x31];
        const uint32_t divider = 1u << ((s.Channel().registerShadow[0x1C] >> 3) & 3);
        // Read-out pixel k of a divider-d mode starts at sensor pixel
        // k d + 32 (d - 1); every mode's window base is sensor pixel 2016.
        const int64_t sensorPixel = int64_t{first} * divider + 32 * (divider - 1);
        // At 4800 dpi one pixel earlier: the read-out averages each pixel with
        // its right neighbour.
        const int64_t averaging = dpi >= 4800 ? 1 : 0;
        EXPECT_EQ(sensorPixel - 2016, 4800 + side - averaging) << "read-out pixel " << first << ", divider " << divider;
    }
}

// Infrared at 4800 dpi reads every photosite, which the 2400-dpi infrared
// file does not hold: its table is built from the film file, and without
// either file the scan does not start (it used to start with no table at
// all and, shading left on, came out black).
TEST_F(RestoreScan, InfraredAt4800NeedsTheInfraredAndTheFilmFile) {
    xtr::test::Close();
    Lamp(8);
    for (uint8_t missing : {5, 9}) {
        SCOPED_TRACE("missing set " + std::to_string(missing));
        WriteAllValidFiles();
        std::remove(CacheFilePath(missing).c_str());
        uint8_t state = 0xEE;
        ScanParameter p{};
        p.xResolution = p.yResolution = 4800;
        p.left = 14400, p.top = 9600, p.width = 2400, p.length = 96;
        p.sourceKind = 1, p.bitsPerPixel = 8;
        ASSERT_TRUE(SetScanParameter(0, &p)) << std::hex << Status();
        ASSERT_TRUE(GetCalibrationStatus(0, &state));
        EXPECT_EQ(state, 2) << "the status query names the missing file";
        uint16_t status = 0;
        EXPECT_EQ(Scan({"infrared 4800", 1, 8, 4800}, status), 0);
        EXPECT_EQ(status, XTR_STATUS_NO_CALIBRATION) << std::hex << status;
    }
    WriteAllValidFiles();
    const size_t mark = TraceLength();
    uint16_t status = 0;
    EXPECT_EQ(Scan({"infrared 4800", 1, 8, 4800}, status), 1) << std::hex << status;
    EXPECT_FALSE(TraceLines(mark, "bulk-out 3c").empty()) << "a table is placed";
}

// The AFE codes a scan start sends after the restore (last write of each).
std::vector<unsigned> LastAfeCodes(size_t mark) {
    std::vector<unsigned> codes(6, 0x1000);
    for (const std::string& line : TraceLines(mark, "afe ")) {
        const unsigned reg = static_cast<unsigned>(std::stoul(line.substr(4, 2), nullptr, 16));
        const unsigned value = static_cast<unsigned>(std::stoul(line.substr(7), nullptr, 16));
        if (reg >= 0x20 && reg <= 0x22) codes[reg - 0x20] = value;
        if (reg >= 0x28 && reg <= 0x2A) codes[3 + reg - 0x28] = value;
    }
    return codes;
}

// AFE codes beyond the AFE's 8 bits are no calibration's: the file is
// refused like a missing one and the scan does not start.
TEST_F(RestoreScan, AfeCodesOutOfRangeRefuseTheFile) {
    const uint16_t offsets[3] = {0x1FF, 300, 0x41};
    const uint16_t gains[3] = {0xFFFF, 0x100, 0x90};
    WriteBytes(CacheFilePath(2), CacheBytes(WindowPixels(2), kBase1200, offsets, gains));
    uint16_t status = 0;
    EXPECT_EQ(Scan({"300", 0, 1, 300}, status), 0);
    EXPECT_EQ(status, XTR_STATUS_NO_CALIBRATION);
}

TEST_F(RestoreScan, FilmGainsFromTheAgData) {
    xtr::test::Close();
    Lamp(4);
    // Gain words of 0 and 2990 (gains the AFE cannot go below) give code
    // 0; 8192 (gain 2) gives 283 - 104 + 0.9 -> 179.
    XtrAgData ag{};
    ag.words[8] = 0;
    ag.words[9] = 2990;
    ag.words[10] = 8192;
    ag.words[18] = ag.words[19] = ag.words[20] = 4096;
    ASSERT_TRUE(SetAGData(0, &ag));
    size_t mark = TraceLength();
    uint16_t status = 0;
    ASSERT_EQ(Scan({"film 2400", 1, 4, 2400}, status, 1), 1) << std::hex << status;
    const std::vector<unsigned> codes = LastAfeCodes(mark);
    EXPECT_EQ(codes[3], 0u);
    EXPECT_EQ(codes[4], 0u);
    EXPECT_EQ(codes[5], 179u);
    // Film gains of 0 would give a line period of 0: the scan does not start.
    ag.words[18] = 0;
    ASSERT_TRUE(SetAGData(0, &ag));
    mark = TraceLength();
    EXPECT_EQ(Scan({"film 2400, gain 0", 1, 4, 2400}, status, 1), 0);
    EXPECT_EQ(status, XTR_STATUS_NO_CALIBRATION);
    EXPECT_TRUE(TraceLines(mark, "bulk-out 3c").empty());
}

}  // namespace
