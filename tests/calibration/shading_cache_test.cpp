// The shading cache files: names per set, the exact format, a write that is
// private and atomic, a reader that refuses what is not a cache file, and the
// status query's choice of file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/shading_cache.h"
#include "platform/paths.h"
#include "xtrb5152_status.h"

namespace {

using namespace xtr::calibration;

// Returns the raw bytes of a file. A file that cannot be opened gives an empty vector, so callers
// check the size or the whole content rather than rely on an error.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterators take every byte as it stands. Formatted extraction would skip
    // whitespace values such as the 0x20 that the format test looks for.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShadingCache, NamesPerSet) {
    // The index is the set number. Sets 2 to 4 share one name, as do 5 to 7 and 9 to 10, so saving
    // one set of a group replaces the file of the others. Sets 8 and 11 have no file.
    const char* names[] = {"XTR5152C.shd", "XTR5152B.shd", "XTR5152A.shd", "XTR5152A.shd",
                           "XTR5152A.shd", "XTR5152D.shd", "XTR5152D.shd", "XTR5152D.shd",
                           "",             "XTR5152E.shd", "XTR5152E.shd", ""};
    // The set is printed as an int because a uint8_t would be streamed as a character.
    for (uint8_t set = 0; set < 12; ++set) EXPECT_STREQ(CacheFileName(set), names[set]) << int{set};
    // A set without a name gives an empty path, not the bare temporary directory. The next check
    // also fixes that TempDirectory() ends in its separator, since the name is appended directly.
    EXPECT_EQ(CacheFilePath(8), "");
    EXPECT_EQ(CacheFilePath(2), xtr::platform::TempDirectory() + "XTR5152A.shd");
}

TEST(ShadingCache, WritesTheExactFormatPrivately) {
    ShadingCacheHeader h;
    h.afeOffset[0] = 0x00C1;
    h.afeOffset[1] = 3;
    h.afeOffset[2] = 255;
    h.afeGain[0] = 75;
    h.afeGain[1] = 0x00B4;
    h.afeGain[2] = 200;
    // The two bytes differ, so a wrong byte order would show: the file must hold EF BE.
    h.pixelStart = 0xBEEF;
    const std::vector<uint16_t> table = {1, 0x2000, 2, 0x2001, 3, 0xFFFF, 4, 5, 0x7FFF, 7, 8, 9};
    // The last argument counts bytes, not words: 12 words are 24 bytes, which is two pixels of
    // three dark and coefficient pairs.
    ASSERT_TRUE(SaveShadingCache(1, h, table.data(), 24));
    const std::string path = CacheFilePath(1);
    const std::vector<uint8_t> bytes = FileBytes(path);
    const std::vector<uint8_t> head = {0xC1, 0x00, 3, 0, 255, 0, 75, 0, 0xB4, 0x00, 200, 0, 0xEF, 0xBE};
    // The header is seven 16-bit fields without padding, 14 bytes. This is an ASSERT because the
    // lines below index into the vector.
    ASSERT_EQ(bytes.size(), 14u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14), head);
    EXPECT_EQ(bytes[14 + 2], 0x00);  // 0x2000 little-endian
    EXPECT_EQ(bytes[14 + 3], 0x20);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ShadingCacheHeader back;
    std::vector<uint16_t> read;
    uint32_t readBytes = 0;
    // The limit of 2 pixels is exactly what the file holds, 2 * 12 = 24 bytes, so this also tests
    // that the bound is inclusive.
    ASSERT_EQ(ReadShadingCache(1, 2, back, read, readBytes), CacheReadResult::Ok);
    EXPECT_EQ(readBytes, 24u);
    EXPECT_EQ(read, table);
    EXPECT_EQ(back.pixelStart, 0xBEEF);
    EXPECT_EQ(back.afeGain[1], 0xB4);
    // One pixel fewer allowed than the file holds: refused, unread.
    EXPECT_EQ(ReadShadingCache(1, 1, back, read, readBytes), CacheReadResult::Missing);
    // No temporary file is left beside it.
    DIR* dir = opendir(xtr::platform::TempDirectory().c_str());
    ASSERT_NE(dir, nullptr);
    // The count takes in any entry of the directory with .tmp in its name, so nothing else may
    // keep such a file there while this runs.
    int temporaries = 0;
    while (dirent* e = readdir(dir)) temporaries += std::string(e->d_name).find(".tmp") != std::string::npos;
    closedir(dir);
    EXPECT_EQ(temporaries, 0);
}

TEST(ShadingCache, ALinkPlantedAtTheNameIsReplacedNotFollowed) {
    const std::string victim = xtr::platform::TempDirectory() + "victim";
    {
        // The inner scope closes the stream, so "keep" is on disk before the save runs.
        std::ofstream out(victim);
        out << "keep";
    }
    const std::string path = CacheFilePath(5);
    // symlink() fails if the name exists, so nothing may stand at the path of set 5 beforehand.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    const std::vector<uint16_t> table(6, 7);
    ASSERT_TRUE(SaveShadingCache(5, ShadingCacheHeader{}, table.data(), 12));
    EXPECT_EQ(FileBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    struct stat info {};
    // lstat describes the entry itself. stat would follow a surviving link and report its target
    // as a regular file.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(FileBytes(path).size(), 26u);
}

TEST(ShadingCache, ParseRefusesWhatIsNotACacheFile) {
    struct Case {
        const char* name;
        size_t size;
        uint32_t maxPixels;
        CacheReadResult expected;
    };
    // A pixel takes 12 bytes and the limit is 10 pixels, so 120 table bytes just fit and 132,
    // eleven pixels, do not. A header with no pixels after it still parses.
    const Case cases[] = {
        {"empty", 0, 10, CacheReadResult::Invalid},
        {"shorter than the header", 13, 10, CacheReadResult::Invalid},
        {"header only", 14, 10, CacheReadResult::Ok},
        {"half a pixel", 14 + 6, 10, CacheReadResult::Invalid},
        {"whole pixels", 14 + 120, 10, CacheReadResult::Ok},
        {"more pixels than the window", 14 + 132, 10, CacheReadResult::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.size, 0x11);
        ShadingCacheHeader h;
        // The outputs start with stale values, so an accepted row proves they were overwritten.
        // The header-only row must end with an empty table and 0 bytes.
        std::vector<uint16_t> table = {9, 9};
        uint32_t bytes = 99;
        EXPECT_EQ(ParseShadingCache(data.data(), data.size(), c.maxPixels, h, table, bytes), c.expected);
        if (c.expected == CacheReadResult::Ok) {
            EXPECT_EQ(bytes, c.size - 14);
            EXPECT_EQ(table.size(), (c.size - 14) / 2);
            // Both bytes are 0x11, so this shows that the field was read but says nothing about
            // byte order.
            EXPECT_EQ(h.pixelStart, 0x1111);
        }
    }
    ShadingCacheHeader h;
    std::vector<uint16_t> table;
    uint32_t bytes = 0;
    // Set 9 must have no file here. The last test leaves one, so this relies on running before it
    // or in a fresh directory.
    EXPECT_EQ(ReadShadingCache(9, 100, h, table, bytes), CacheReadResult::Missing);
}

TEST(ShadingCache, StatusQueryPicksTheFileOfSourceAndResolution) {
    struct Case {
        uint16_t resolution;
        uint8_t source;
        int32_t set;
    };
    // The sets do not follow the size of the resolution: with source 1, 200 and 800 go with 4800
    // to set 0, while 50, 75, 600 and 1200 use set 2. Sources 4 and 8 give the same set at both
    // resolutions tried, and -1 means no set.
    const Case cases[] = {{4800, 1, 0}, {200, 1, 0}, {9600, 1, 0}, {800, 1, 0}, {2400, 1, 1},
                          {1200, 1, 2}, {75, 1, 2},  {50, 1, 2},   {600, 1, 2}, {300, 4, 5},
                          {4800, 4, 5}, {1200, 8, 9}, {4800, 8, 9}, {300, 2, -1}, {300, 0, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(StatusCalibrationSet(c.resolution, c.source), c.set) << c.resolution << " " << int{c.source};
    }
    // Other tests save to sets 0 and 1, and a leftover file could turn the expected "not
    // calibrated" into "calibrated".
    std::remove(CacheFilePath(1).c_str());
    std::remove(CacheFilePath(0).c_str());
    // A window of two pixels for every set.
    const auto twoPixels = [](uint8_t) { return 2u; };
    // 0xEE is neither answer of the query, so the check after the call with source 3 shows that a
    // refused query leaves the output alone.
    uint8_t out = 0xEE;
    EXPECT_EQ(CalibrationFileStatus(out, 300, 3, twoPixels), XTR_STATUS_READER_STOP);
    EXPECT_EQ(out, 0xEE);
    // A missing file is not an error of the query: it returns 0 and puts the answer in the output,
    // 2 for not calibrated and 0 for calibrated.
    EXPECT_EQ(CalibrationFileStatus(out, 2400, 1, twoPixels), 0);
    EXPECT_EQ(out, 2);
    const std::vector<uint16_t> table = {0x100, 0x2000, 0x100, 0x2000, 0x100, 0x2000,
                                         0x100, 0x2000, 0x100, 0x2000, 0x100, 0x2000};
    ASSERT_TRUE(SaveShadingCache(1, ShadingCacheHeader{}, table.data(), 24));
    EXPECT_EQ(CalibrationFileStatus(out, 2400, 1, twoPixels), 0);
    EXPECT_EQ(out, 0);
    // After a calibration at 2400 dpi only, 4800 dpi is not calibrated.
    EXPECT_EQ(CalibrationFileStatus(out, 4800, 1, twoPixels), 0);
    EXPECT_EQ(out, 2);
}

// The status query applies the restore's checks: a file the scan start
// refuses (another window size, ragged, values no calibration gives, not a
// regular file) is reported as not calibrated.
TEST(ShadingCache, StatusQueryRefusesWhatTheRestoreRefuses) {
    const auto twoPixels = [](uint8_t) { return 2u; };
    // Resolution 300 with source 1 selects set 2, so the query below reads this path.
    const std::string path = CacheFilePath(2);
    struct Case {
        const char* name;
        std::vector<uint16_t> words;  // header (7 words) and table
        uint8_t expected;
    };
    const std::vector<uint16_t> header = {10, 10, 10, 100, 100, 100, 0};
    const std::vector<uint16_t> good = {0x200, 0x2100, 0x210, 0x2200, 0x220, 0x2300};
    // Builds a file image from the header and the given pixel repeated: two pixels give 7 + 12 =
    // 19 words, or 38 bytes.
    auto file = [&](std::vector<uint16_t> table, size_t pixels) {
        std::vector<uint16_t> w = header;
        for (size_t p = 0; p < pixels; ++p) w.insert(w.end(), table.begin(), table.end());
        return w;
    };
    std::vector<uint16_t> ragged = file(good, 2);
    // One word less leaves 22 table bytes, which is not a multiple of 12.
    ragged.pop_back();
    // The last two rows have the right size for two pixels, so only the check of the values can
    // refuse them.
    const Case cases[] = {
        {"two good pixels", file(good, 2), 0},
        {"one pixel: shorter than the window", file(good, 1), 2},
        {"three pixels: longer than the window", file(good, 3), 2},
        {"ragged", ragged, 2},
        {"all zero", std::vector<uint16_t>(7 + 12, 0), 2},
        {"all 0xFFFF", std::vector<uint16_t>(7 + 12, 0xFFFF), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The words are written directly, in the machine's own byte order, which matches the
            // little-endian format only on a little-endian host. Leaving the scope closes the file
            // before the query reads it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.words.data()), static_cast<std::streamsize>(c.words.size() * 2));
        }
        uint8_t status = 0xEE;
        EXPECT_EQ(CalibrationFileStatus(status, 300, 1, twoPixels), 0);
        EXPECT_EQ(status, c.expected);
    }
    std::remove(path.c_str());
}

// Values no calibration can give are refused like a missing file: AFE
// codes beyond 8 bits, dark levels in the top quarter of the range, more
// than the odd coefficient of 0 (all-zero and all-0xFFFF tables, random
// bytes).
TEST(ShadingCache, RefusesValuesNoCalibrationGives) {
    std::vector<uint16_t> random(6 * 64);
    uint32_t seed = 12345;
    for (uint16_t& w : random) {
        // A fixed seed gives the same words on every run. The upper half is taken because the low
        // bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        w = static_cast<uint16_t>(seed >> 16);
    }
    struct Case {
        const char* name;
        uint16_t offset, gain;
        std::vector<uint16_t> table;
        bool plausible;
    };
    // The limits are tested from both sides: 256 is the first offset beyond 8 bits, and 0xC000 is
    // the first dark level of the top quarter. A coefficient of 0xFFFF is acceptable, so the
    // all-0xFFFF table falls on its dark levels.
    const Case cases[] = {
        {"measured values", 40, 120, {0x300, 0x2400, 0x320, 0x2500, 0x310, 0xFFFF}, true},
        {"identity table (no dark lines)", 0, 0, {0, 0x2000, 0, 0x2000, 0, 0x2000}, true},
        {"offset beyond 8 bits", 256, 120, {0x300, 0x2400, 0x320, 0x2500, 0x310, 0x2600}, false},
        {"gain beyond 8 bits", 40, 0x1234, {0x300, 0x2400, 0x320, 0x2500, 0x310, 0x2600}, false},
        {"all zero", 0, 0, std::vector<uint16_t>(12, 0), false},
        {"all 0xFFFF", 0, 0, std::vector<uint16_t>(12, 0xFFFF), false},
        {"dark level in the top quarter", 40, 120, {0xC000, 0x2400, 0x320, 0x2500, 0x310, 0x2600}, false},
        {"coefficients of 0 in one pixel", 40, 120, {0x300, 0x2400, 0x320, 0, 0x310, 0}, false},
        {"random bytes", 40, 120, random, false},
    };
    // One coefficient of 0 among many, as a film calibration can leave.
    std::vector<uint16_t> oneZero;
    for (int p = 0; p < 16; ++p) oneZero.insert(oneZero.end(), {0x300, 0x2400, 0x320, 0x2500, 0x310, 0x2600});
    // Word 3 is the second colour's coefficient in the first pixel, one 0 among 48 coefficients.
    // The table below with two zeros among three is refused.
    oneZero[3] = 0;
    ShadingCacheHeader plain;
    EXPECT_TRUE(PlausibleCalibration(plain, oneZero.data(), static_cast<uint32_t>(oneZero.size() * 2)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadingCacheHeader h;
        for (int k = 0; k < 3; ++k) {
            h.afeOffset[k] = c.offset;
            h.afeGain[k] = c.gain;
        }
        const uint32_t bytes = static_cast<uint32_t>(c.table.size() * 2);
        EXPECT_EQ(PlausibleCalibration(h, c.table.data(), bytes), c.plausible);
        // Saving does not judge the values: implausible tables are written too, and the refusal
        // comes when they are read back.
        ASSERT_TRUE(SaveShadingCache(0, h, c.table.data(), bytes));
        ShadingCacheHeader back;
        std::vector<uint16_t> table;
        uint32_t tableBytes = 0;
        // The limit of 1000 pixels is far above the largest table here, 64 pixels, so size cannot
        // be the cause of a refusal.
        EXPECT_EQ(ReadShadingCache(0, 1000, back, table, tableBytes),
                  c.plausible ? CacheReadResult::Ok : CacheReadResult::Invalid);
    }
}

// Something other than a regular file at a cache file's name: a FIFO is
// refused at once (its open does not wait for a writer), a directory too;
// and a directory in the way of a write makes the write fail, not succeed.
TEST(ShadingCache, RefusesWhatIsNotARegularFile) {
    const std::string fifo = CacheFilePath(5);
    // mkfifo fails on an existing name, and the link test leaves its saved file at this one.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ShadingCacheHeader h;
    std::vector<uint16_t> table;
    uint32_t bytes = 0;
    EXPECT_EQ(ReadShadingCache(5, 1000, h, table, bytes), CacheReadResult::Missing);  // returns: no hang
    uint8_t status = 0xEE;
    // Resolution 300 with source 4 selects set 5, so the query meets the same FIFO.
    EXPECT_EQ(CalibrationFileStatus(status, 300, 4, [](uint8_t) { return 1u; }), 0);
    EXPECT_EQ(status, 2);
    std::remove(fifo.c_str());

    const std::string directory = CacheFilePath(9);
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    EXPECT_EQ(ReadShadingCache(9, 1000, h, table, bytes), CacheReadResult::Missing);
    const std::vector<uint16_t> good = {0x100, 0x2000, 0x100, 0x2000, 0x100, 0x2000};
    EXPECT_FALSE(SaveShadingCache(9, ShadingCacheHeader{}, good.data(), 12));
    // rmdir removes only an empty directory. The save after it repeats the refused call unchanged,
    // which shows that the directory, not the arguments, made it fail.
    rmdir(directory.c_str());
    EXPECT_TRUE(SaveShadingCache(9, ShadingCacheHeader{}, good.data(), 12));
}

}  // namespace
