// The capability item list, byte for byte against hand-built fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xtrb5152.h"

namespace {

// Tokens are parsed as base 16, so "1F" becomes 31; blank lines and lines with "#" in the first
// column are skipped. A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadHexFixture(const std::string& name) {
    std::ifstream in(std::string(XTR_FIXTURE_DIR) + "/" + name);
    std::vector<uint8_t> bytes;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// Asks for the size first, then fills a buffer one byte larger. The checks are EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<uint8_t> AbilityList() {
    uint16_t size = 0;
    EXPECT_EQ(GetScannerAbilitySize(0, &size), 1);
    // One guard byte past the reported size shows an overrun.
    std::vector<uint8_t> list(size + 1u, 0xA5);
    EXPECT_EQ(GetScannerAbilityXp(0, list.data()), 1);
    EXPECT_EQ(list.back(), 0xA5);
    // Drops the guard so that callers compare just the reported bytes.
    list.pop_back();
    return list;
}

TEST(Ability, ListMatchesTheFixtureBeforeAnyDeviceIsOpen) {
    const auto expected = ReadHexFixture("ability_usb20.hex");
    // Stops early on a missing or cut fixture, before the lists are compared.
    ASSERT_EQ(expected.size(), 634u);
    EXPECT_EQ(AbilityList(), expected);
}

TEST(Ability, LinkItemFollowsTheOpenedDevice) {
    struct Case {
        const char* path;
        const char* fixture;
    };
    for (const Case c : {Case{"sim:warm=1,usb=1", "ability_usb11.hex"},
                         Case{"sim:warm=1", "ability_usb20.hex"}}) {
        ASSERT_EQ(FindScannerEx(0, c.path), 1) << c.path;
        EXPECT_EQ(AbilityList(), ReadHexFixture(c.fixture)) << c.path;
        // Closes the scanner so that the next path is really opened; a find on an already found
        // scanner ignores its path.
        TerminateScanner(0);
    }
}

TEST(ButtonCapability, FlagsShowWhetherTheScannerIsFound) {
    XtrButtonCapability record{};
    // Succeeds with no scanner found; finding one only adds bit 0, taking the flags from 2 to 3.
    EXPECT_EQ(InitialButton(0, &record), 1);
    EXPECT_EQ(record.flags, 2u);
    EXPECT_EQ(record.buttonCount, 7);
    ASSERT_EQ(FindScannerEx(0, "sim:warm=1"), 1);
    EXPECT_EQ(InitialButton(0, &record), 1);
    EXPECT_EQ(record.flags, 3u);
    EXPECT_EQ(record.buttonCount, 7);
    TerminateScanner(0);
}

}  // namespace
