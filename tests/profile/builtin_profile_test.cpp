// Shape of the built-in profile: sections in order, [Init] values, the
// [Common] register list, mode chains and every speed section's keys.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "profile/profile_settings.h"

namespace xtr::profile {
namespace {

// Pins down the built-in profile text and what ProfileSettings makes of it, so that a changed
// value, key count or section order fails a test. Some tests scan the raw text for line ends,
// quoted remarks and continuation marks; the others look keys up in a ProfileSettings that each
// fixture builds from that text. This helper turns a looked-up key into a vector, empty for a
// missing key or one without numbers, so a lookup can be compared directly with a non-empty
// expected list and fails without a crash. For the speed sections, a table row supplies the
// expected keys, and Effective lays the section's registers over kCommonRegs so that the combined
// settings can be checked by arithmetic.
std::vector<int32_t> BuiltinNumbersOf(const ProfileKey* key) {
    std::vector<int32_t> out;
    if (key == nullptr || key->Values() == nullptr) return out;
    out.assign(key->Values(), key->Values() + key->count);
    return out;
}

// The text is handed to the constructor explicitly. A default-constructed ProfileSettings takes an
// XTRB5152.ini from the current directory when it accepts one, which would make these results
// depend on where the tests run.
class BuiltInProfile : public ::testing::Test {
protected:
    ProfileSettings s{BuiltInProfileText()};
};

TEST_F(BuiltInProfile, TextIsWindowsText) {
    const std::string_view text = BuiltInProfileText();
    ASSERT_GT(text.size(), 1000u);
    size_t lineFeeds = 0;
    // Line ends are checked from both sides: a line feed needs a carriage return before it, and a
    // carriage return needs a line feed after it. The bounds tests come first in each condition so
    // that the first and last bytes never index outside the text. The ASSERT forms end the test at
    // the first bad byte, which avoids one failure per line if the whole text has the wrong line
    // ends.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lineFeeds;
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
        }
        ASSERT_NE(text[i], '\0');
    }
    EXPECT_GT(lineFeeds, 300u);
    // These fragments must survive in the raw text although they yield no settings of their own.
    // The last one is a commented-out section header on a line of its own; SectionsInTextOrder
    // checks the matching result, that no section "Negative" is found.
    for (const char* quoted : {"//(60MHZ )", "Unit: 4800dpi", "range: 0 ~ 255", "set motor gear set", "always 0",
                               "\r\n//[Negative]\r\n"}) {
        EXPECT_NE(text.find(quoted), std::string_view::npos) << quoted;
    }
}

TEST_F(BuiltInProfile, SectionsInTextOrder) {
    // Comparing whole vectors checks names, order and number together. The list has 49 entries,
    // the same count by which the profile file tests recognise that the built-in text was used, so
    // adding a section means changing both places.
    const std::vector<std::string> expected = {
        "Init", "PowerOn", "Reflection", "RC-4800", "RC-2400", "RC-1200", "RG-4800", "RG-2400", "RG-1200",
        "ADF", "AC-4800", "AC-2400", "AC-1200", "AG-4800", "AG-2400", "AG-1200",
        "Positive", "PC-4800", "PC-2400", "PC-1200", "PG-4800", "PG-2400", "PG-1200",
        "IR", "IC-4800", "IC-2400", "IC-1200", "IG-4800", "IG-2400", "IG-1200", "Common",
        "Speed1", "Speed2", "Speed4", "Speed1G", "Speed2G", "Speed4G",
        "Speed1Film", "Speed2Film", "Speed4Film", "Speed1GFilm", "Speed2GFilm", "Speed4GFilm",
        "Speed1IR", "Speed2IR", "Speed4IR", "Speed1GIR", "Speed2GIR", "Speed4GIR"};
    std::vector<std::string> actual;
    for (int i = 0; i < s.SectionCount(); ++i) actual.emplace_back(s.Sections()[i].name);
    EXPECT_EQ(actual, expected);
    // The total is over the whole profile, so a key added to or dropped from any section changes
    // it. The 24 mode sections contribute one key each, and the 18 speed sections 16 * 8 + 2 * 9 =
    // 146.
    EXPECT_EQ(s.KeyCount(), 258);
    EXPECT_EQ(s.FindSection("Negative"), nullptr);
}

// One expected [Init] key. The name is the one the lookup uses, which need not be spelled as in
// the text: the [Common] list is written "Regx" there and looked up as "Reg".
struct InitCase {
    const char* key;  // stored name
    std::vector<int32_t> values;
};

TEST_F(BuiltInProfile, InitValues) {
    // Values are compared as 32-bit signed numbers. 0xDC00 therefore means 56320 and not a
    // negative 16-bit value, while the -340 entries in StartEdge are really negative.
    const InitCase cases[] = {
        {"Version", {1030}},
        {"HardwareID", {0x5152, 0x4800}},
        {"Source", {0x0f}},
        {"UnitDpi", {4800}},
        {"MaxPixel", {41600}},
        {"UserDram", {0xffc00, 0x400}},
        {"DataRate", {900, 12000}},
        {"FlatbedExposureTime", {1380, 1380, 690, 360, 360, 360, 360, 360}},
        {"FAUExposureTime", {1350, 1350, 1350, 675, 675, 675, 675, 675}},
        {"IRExposureTime", {2700, 2700, 2700, 1350, 1350, 1350, 1350, 1350}},
        {"SSStep", {0, 0, 75, 85, 150, 200, 100, 100}},
        {"MotorDpi", {2400}},
        {"SwitchSearchStartPos", {1}},
        {"SwitchWarmupCount", {0}},
        {"SwitchATEWarmupCount", {0}},
        {"FAUEnableShading", {1}},
        {"CalibrationPos", {800, 4900, 0, 1200, 0, 0}},
        {"StartposScanArea", {1000}},
        {"StartEdge", {1050, -340, 0, 0, 0, 0, 1050, -340, 0, 1050, -340, 0}},
        {"ControlShadingFuncion", {13}},
        {"AfeInitial", {1, 0x23, 2, 0x24, 3, 0x1f, 0x20, 0x60, 0x21, 0x60, 0x22, 0x60, 0x28, 0x4b, 0x29, 0x4b, 0x2a, 0x4b}},
        {"AfeGainOffsetTarget", {0xDC00, 0x400, 0x100, 0xDC00, 0x400, 0x100, 0xE100, 0x400, 0x100, 0x7800, 0x400, 0x100}},
        {"AfeGainOffsetInitial", {0x4b, 0x60}},
        {"SwitchWhiteShadingFunction", {0}},
        {"FBMotorTypeSel", {2, 2, 1, 1, 2, 2, 1, 1}},
        {"WarmUpSwitch", {1}},
        {"WarmParamR", {60, 56, 58}},
        {"WarmParamT", {64, 87, 72}},
        {"SaveRawData", {0}},
        {"FeedLoadStep", {200}},
        {"FlatbedGoHomeMotorCurrent", {7, 7, 7, 7, 7, 7, 7, 7}},
        {"FlatbedFastForwardMovingMotorCurrent", {7, 7, 5, 4, 6, 6, 7, 7}},
        {"FlatbedBackwardMovingMotorCurrent", {7, 7, 5, 4, 6, 6, 7, 7}},
        {"FlatbedForwardScanMovingMotorCurrent", {7, 7, 5, 4, 6, 6, 7, 7}},
        {"FAUGoHomeMotorCurrent", {7, 7, 7, 7, 7, 7, 7, 7}},
        {"FAUFastForwardMovingMotorCurrent", {5, 5, 5, 5, 6, 6, 7, 7}},
        {"FAUBackwardMovingMotorCurrent", {5, 5, 5, 5, 6, 6, 7, 7}},
        {"FAUForwardScanMovingMotorCurrent", {5, 5, 5, 5, 6, 6, 7, 7}},
        {"AutoCalculateMaxPPS", {0}},
        {"Motor1", {150, 200, 6500, 6500}},
        {"Motor2", {150, 200, 6500, 6500}},
        {"Motor3", {150, 200, 1000, 1000}},
        {"Motor4", {150, 200, 6000, 6000}},
        {"Motor5", {150, 400, 4000, 4000}},
        {"MotorFeed", {150, 200, 7000, 7000}},
        {"SystemClock", {60, 30}},
        {"EnableCCDAdjust", {0}},
        {"ScanSilent", {0}},
        {"LockPos", {0}},
        {"HeatingRunSpeedDpi", {100}},
        {"HeatingRunSpeedCount", {30}},
        {"DummyFactor", {1, 2, 2, 2, 2}},
        {"WarmUpTime", {45, 90, 45}},
        {"WarmParamADF", {30, 30, 30}},
        {"MotorStep", {1}},
        {"FindEdgeThreshold", {20}},
    };
    for (const InitCase& c : cases) EXPECT_EQ(BuiltinNumbersOf(s.FindSectionKey("Init", c.key)), c.values) << c.key;
    // Only the presence of these keys is checked, by pointer. BuiltinNumbersOf would not do here,
    // since it gives the same empty vector for a missing key and for a key without numbers.
    for (const char* unused : {"ADFMotorTypeSel", "FAUMotorTypeSel", "ADFGoHomeMotorCurrent",
                               "ADFFastForwardMovingMotorCurrent", "ADFBackwardMovingMotorCurrent",
                               "ADFForwardScanMovingMotorCurrent", "NumberOfHeatRunScanner", "ADFHomeOffset",
                               "ADFCenterToSideEdge", "FilmGuide"}) {
        EXPECT_NE(s.FindSectionKey("Init", unused), nullptr) << unused;
    }
}

TEST_F(BuiltInProfile, SourceSections) {
    for (const char* name : {"Reflection", "Positive", "IR", "ADF"}) {
        // The two film-type sources, Positive and IR, share a shorter window than Reflection and
        // ADF: the fourth number is 50100 instead of 56128, and the other three are the same.
        const bool film = std::string(name) == "Positive" || std::string(name) == "IR";
        EXPECT_EQ(BuiltinNumbersOf(s.FindSectionKey(name, "Window")),
                  (std::vector<int32_t>{0, 0, 40832, film ? 50100 : 56128}))
            << name;
        for (const char* list : {"ColorDpi", "GrayDpi", "BwDpi"}) {
            EXPECT_EQ(BuiltinNumbersOf(s.FindSectionKey(name, list)), (std::vector<int32_t>{4800, 2400, 1200})) << name;
        }
    }
}

TEST_F(BuiltInProfile, ModeSectionsIncludeCommonAndTheirSpeedSection) {
    // Each row pairs the letter that starts a mode section's name with the suffix that ends the
    // name of the speed section it includes.
    const struct {
        char letter;
        const char* suffix;
    } sources[] = {{'R', ""}, {'P', "Film"}, {'I', "IR"}, {'A', "ADF"}};
    for (const auto& src : sources) {
        for (const char* grey : {"", "G"}) {
            // The first element spells out std::pair so that the list's element type can be
            // deduced; the others can then be plain braces. The speed is 4800 / dpi, so 2400 gives
            // 2 and 1200 gives 4.
            for (const auto& [dpi, speed] : {std::pair{4800, 1}, {2400, 2}, {1200, 4}}) {
                // For example, letter 'P', grey "G" and 2400 dpi give the section "PG-2400", whose
                // Include must read "Common,Speed2GFilm". The three loops cover 4 * 2 * 3 = 24
                // sections.
                const std::string section = std::string(1, src.letter) + (grey[0] ? "G-" : "C-") + std::to_string(dpi);
                const ProfileSection* sec = s.FindSection(section.c_str());
                ASSERT_NE(sec, nullptr) << section;
                // Include is the section's single key, so a mode section carries no settings
                // directly; a value belongs in [Common] or in the speed section.
                EXPECT_EQ(sec->keyCount, 1) << section;
                const ProfileKey* include = ScanProfile::FindKey(sec, "Include");
                ASSERT_NE(include, nullptr) << section;
                ASSERT_NE(include->String(), nullptr) << section;
                EXPECT_EQ(std::string(include->String()),
                          "Common,Speed" + std::to_string(speed) + grey + src.suffix)
                    << section;
            }
        }
    }
}

// Register and value alternate, so the order within a pair matters and the length must stay even.
// Besides being the expected [Common] list, this is the base that Effective starts from; a change
// here also changes the results of the speed section checks.
const std::vector<int32_t> kCommonRegs = {
    0x01, 0x20, 0x02, 0x18, 0x05, 0xc0, 0x06, 0xd0, 0x09, 0x00, 0x0b, 0x89, 0x0d, 0x00, 0x10, 0x9c, 0x11, 0x40,
    0x12, 0x9c, 0x13, 0x40, 0x14, 0x9c, 0x15, 0x40, 0x16, 0x13, 0x18, 0x10, 0x19, 0x2a, 0x1a, 0x30, 0x1b, 0x00,
    0x1e, 0x20, 0x1f, 0xff, 0x20, 0x10, 0x22, 0xc8, 0x23, 0xc8, 0x2e, 0x80, 0x2f, 0x80, 0x34, 0x14, 0x35, 0x00,
    0x36, 0x40, 0x37, 0x00, 0x3d, 0x00, 0x3e, 0xff, 0x3f, 0x7b, 0x52, 0x05, 0x53, 0x08, 0x54, 0x0b, 0x55, 0x0e,
    0x56, 0x11, 0x57, 0x02, 0x58, 0x23, 0x59, 0x00, 0x5a, 0x40, 0x5e, 0x1f, 0x5f, 0xf0, 0x67, 0x7f, 0x68, 0x7f,
    0x69, 0x64, 0x6a, 0x64, 0x6b, 0x72, 0x7a, 0x00, 0x7b, 0x92, 0x7c, 0x49, 0x7d, 0x00, 0x7e, 0x00, 0x7f, 0x00,
    0x80, 0x00, 0x87, 0x02, 0x94, 0xff, 0x98, 0x00, 0x99, 0x00, 0x9a, 0x00, 0x9b, 0x00, 0x9d, 0x08, 0x9e, 0x2d,
    0xa8, 0x00, 0xa9, 0x00, 0xab, 0x00, 0xac, 0x00};

TEST_F(BuiltInProfile, CommonRegisterListSpansEightLines) {
    // 134 numbers are 67 register and value pairs. The size is asserted first so that a slip in
    // the table itself is told apart from a difference in the profile.
    ASSERT_EQ(kCommonRegs.size(), 134u);
    const ProfileKey* reg = s.FindSectionKey("Common", "Reg");
    EXPECT_EQ(BuiltinNumbersOf(reg), kCommonRegs);
    EXPECT_EQ(BuiltinNumbersOf(s.FindSectionKey("Common", "SensorDpi")), std::vector<int32_t>{4800});
    // The key is written over eight lines joined by backslashes.
    const std::string_view text = BuiltInProfileText();
    // The three searches are chained, each starting where the one before it matched. If an earlier
    // one finds nothing, the later ones start at npos and find nothing either, so the single check
    // on `end` covers all of them. The blank line after the key marks its end.
    const size_t start = text.find("\r\n[Common]");
    const size_t regx = text.find("Regx=", start);
    const size_t end = text.find("\r\n\r\n", regx);
    ASSERT_NE(end, std::string_view::npos);
    int continued = 0;
    // The pattern is three bytes, a backslash followed by CR and LF. Eight joined lines have seven
    // such joins, because the last line carries no backslash.
    for (size_t i = regx; i < end; ++i) continued += text.substr(i, 3) == "\\\r\n" ? 1 : 0;
    EXPECT_EQ(continued, 7);
}

// Expected values of one speed section. Rows are filled by position, so the order of the fields
// must match the order in kSpeedCases. sensorSpeed also decides the expected Afe list and must
// equal the divider derived from the registers.
struct SpeedCase {
    const char* name;
    int32_t sensorSpeed;
    std::vector<int32_t> opticalBlack, staggered, darkShading, whiteShading;
};

const SpeedCase kSpeedCases[] = {
    {"Speed1", 1, {60, 30}, {192, 200, 96, 104, 0, 8}, {-70, -90, -90, 32, 0, 0}, {0xFE00, 0xFE00, 0xF800, 0x50, 0, 0, 0x12}},
    {"Speed2", 2, {30, 15}, {96, 48, 0}, {-20, -50, -110, 32, 0, 0}, {0xFA00, 0xFC00, 0xFB00, 0x50, 0, 0, 0x12}},
    {"Speed4", 4, {20, 10}, {48, 24, 0}, {0, 0, 0, 32, 0, 0}, {0xFC00, 0xFC00, 0xFC00, 0x50, 0, 0, 0x12}},
    {"Speed1G", 1, {60, 30}, {96, 104}, {256, 256, 256, 32, 0, 0}, {0xF000, 0xF000, 0xF000, 0x50, 0, 0, 0x12}},
    {"Speed2G", 2, {20, 10}, {48}, {0, 0, 0, 32, 0, 0}, {0xF200, 0xF200, 0xE800, 0x50, 0, 0, 0x12}},
    {"Speed4G", 4, {15, 10}, {24}, {409, 358, 256, 32, 0, 0}, {0xFFFF, 0xFB00, 0xF200, 0x50, 0, 0, 0x12}},
    {"Speed1Film", 1, {60, 30}, {192, 200, 96, 104, 0, 8}, {0, 0, 0, 32, 0, 0}, {0xF000, 0xF300, 0xF000, 0x50, 0, 0, 0x12}},
    {"Speed2Film", 2, {20, 10}, {96, 48, 0}, {0, 0, 0, 32, 0, 0}, {0xF000, 0xF000, 0xF000, 0x50, 0, 0, 0x11}},
    {"Speed4Film", 4, {15, 10}, {48, 24, 0}, {0, 0, 0, 32, 0, 0}, {0xF000, 0xF000, 0xF000, 0x50, 0, 0, 0x10}},
    {"Speed1GFilm", 1, {60, 30}, {192, 200, 96, 104, 0, 8}, {0, 0, 0, 32, 0, 0}, {0xF000, 0xF000, 0xF000, 0x50, 0, 0, 0x12}},
    {"Speed2GFilm", 2, {30, 15}, {96, 48, 0}, {0, 0, 0, 32, 0, 0}, {0xFF00, 0xFF00, 0xFF00, 0x50, 0, 0, 0x12}},
    {"Speed4GFilm", 4, {15, 10}, {48, 24, 0}, {0, 0, 0, 32, 0, 0}, {0xF000, 0xF000, 0xF000, 0x50, 0, 0, 0x12}},
    {"Speed1IR", 1, {60, 30}, {192, 200, 96, 104, 0, 8}, {0, 0, 0, 32, 0, 0}, {0xFF00, 0xFA00, 0xFB00, 0x50, 0, 0, 0x12}},
    {"Speed2IR", 2, {20, 10}, {96, 48, 0}, {0, 0, 0, 32, 0, 0}, {0xB400, 0xB400, 0xB400, 0x50, 0, 0, 0x11}},
    {"Speed4IR", 4, {15, 10}, {48, 24, 0}, {0, 0, 0, 32, 0, 0}, {0xB400, 0xB400, 0xB400, 0x50, 0, 0, 0x11}},
    {"Speed1GIR", 1, {60, 30}, {192, 200, 96, 104, 0, 8}, {0, 0, 0, 32, 0, 0}, {0xF000, 0xF000, 0xF000, 0x50, 0, 0, 0x12}},
    {"Speed2GIR", 2, {30, 15}, {96, 48, 0}, {0, 0, 0, 32, 0, 0}, {0xB400, 0xB400, 0xB400, 0x50, 0, 0, 0x11}},
    {"Speed4GIR", 4, {15, 10}, {48, 24, 0}, {0, 0, 0, 32, 0, 0}, {0xB400, 0xB400, 0xB400, 0x50, 0, 0, 0x11}},
};

// Value of `reg` after writing [Common] and then `speed`'s list, the way the
// scan-mode programming does.
int32_t Effective(const ProfileKey* speedRegs, int32_t reg) {
    // Later writes win, so the speed list is applied second. With Speed1, register 0x52 is 0x05
    // after [Common] and ends as 0x03, while 0x9e appears only in [Common] and stays 0x2d. A
    // register in neither list gives -1, which no register value can equal. The caller must pass a
    // non-null key.
    int32_t value = -1;
    for (size_t i = 0; i + 1 < kCommonRegs.size(); i += 2) {
        if (kCommonRegs[i] == reg) value = kCommonRegs[i + 1];
    }
    for (int i = 0; i + 1 < speedRegs->count; i += 2) {
        if (speedRegs->Values()[i] == reg) value = speedRegs->Values()[i + 1];
    }
    return value;
}

class SpeedSection : public ::testing::TestWithParam<SpeedCase> {
protected:
    ProfileSettings s{BuiltInProfileText()};
};

TEST_P(SpeedSection, KeysAndValues) {
    const SpeedCase& c = GetParam();
    const ProfileSection* sec = s.FindSection(c.name);
    ASSERT_NE(sec, nullptr);
    const std::string name = c.name;
    // These two sections hold the key OpticalBlack twice. The parser keeps both as separate keys,
    // which accounts for the ninth key and for the count of 2 below; FindKey must still return the
    // values in the table row.
    const bool twoOpticalBlack = name == "Speed4Film" || name == "Speed4IR";
    EXPECT_EQ(sec->keyCount, twoOpticalBlack ? 9 : 8);
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "SystemClock")), std::vector<int32_t>{60});
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "SensorSpeed")), std::vector<int32_t>{c.sensorSpeed});
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "OpticalBlack")), c.opticalBlack);
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "Staggered")), c.staggered);
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "DarkShading")), c.darkShading);
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "WhiteShading")), c.whiteShading);
    int opticalBlackKeys = 0;
    for (int i = 0; i < sec->keyCount; ++i) opticalBlackKeys += ScanProfile::NamesEqual(sec->firstKey[i].name, "OpticalBlack");
    EXPECT_EQ(opticalBlackKeys, twoOpticalBlack ? 2 : 1);

    // Only the value for 0x03 depends on the speed: 0x1f at speed 1, 0x2f at speeds 2 and 4. The
    // speed 1 list equals AfeInitial in [Init].
    const std::vector<int32_t> afe = {0x01, 0x23, 0x02, 0x24, 0x03, c.sensorSpeed == 1 ? 0x1f : 0x2f,
                                      0x20, 0x60, 0x21, 0x60, 0x22, 0x60, 0x28, 0x4b, 0x29, 0x4b, 0x2a, 0x4b};
    EXPECT_EQ(BuiltinNumbersOf(ScanProfile::FindKey(sec, "Afe")), afe);

    const ProfileKey* regs = ScanProfile::FindKey(sec, "Reg");
    ASSERT_NE(regs, nullptr);
    // An even count is asserted before the loop below, which steps by two and reads the element
    // after each register number.
    ASSERT_EQ(regs->count % 2, 0);
    EXPECT_GE(regs->count / 2, 27);
    EXPECT_LE(regs->count / 2, 32);

    // Registers a speed section may set: the sensor read-out group.
    std::set<int32_t> allowed = {0x01, 0x03, 0x04, 0x0a, 0x17, 0x1c, 0x1d, 0x34};
    for (int r = 0x52; r <= 0x58; ++r) allowed.insert(r);
    for (int r = 0x70; r <= 0x7d; ++r) allowed.insert(r);
    for (int r = 0x98; r <= 0x9b; ++r) allowed.insert(r);
    std::set<int32_t> seen;
    // Each pair must name a permitted register, name it only once and hold a byte value. insert()
    // reports false in `second` for a register already seen, which catches a repeat that Effective
    // would hide by letting the later value win.
    for (int i = 0; i < regs->count; i += 2) {
        const int32_t reg = regs->Values()[i];
        EXPECT_TRUE(allowed.count(reg)) << std::hex << reg;
        EXPECT_TRUE(seen.insert(reg).second) << "register set twice: " << std::hex << reg;
        EXPECT_GE(regs->Values()[i + 1], 0);
        EXPECT_LE(regs->Values()[i + 1], 0xff);
    }
    // These 24 registers are required in each speed section; the other permitted ones, such as
    // 0x98 to 0x9b, are optional. Without this check a forgotten register would quietly keep its
    // [Common] value, or have none.
    for (int32_t reg : {0x03, 0x04, 0x0a, 0x17, 0x1c, 0x1d, 0x34, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
                        0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79}) {
        EXPECT_TRUE(seen.count(reg)) << "missing register " << std::hex << reg;
    }

    // Read-out divider: 0x1C bits 4-3 hold its log2 and agree with
    // "SensorSpeed".
    const int32_t divider = 1 << ((Effective(regs, 0x1c) >> 3) & 3);
    EXPECT_EQ(divider, c.sensorSpeed);

    // The window base, in read-out pixels, lands on physical sensor pixel
    // 2016 in every mode: a divider-d read-out pixel k starts at physical
    // k * d + 32 * (d - 1) (the binned read-out shifts the 32-cell lead-in
    // d - 1 more times).
    const int32_t r17 = Effective(regs, 0x17), r1d = Effective(regs, 0x1d), d = Effective(regs, 0x9e);
    // Speed1 as an example: 0x17 is 0x15 (21), the low five bits of 0x1d (0x75) are also 21, and
    // 0x9e is 0x2d, whose two 3-bit fields are both 5, a factor of 32. The base is 21 * 32 + 2 *
    // 21 * 32 = 2016, and with divider 1 nothing is added. Divider 2 needs a base of 992 (992 * 2
    // + 32), and divider 4 a base of 480 (480 * 4 + 96).
    const int32_t base = (r17 & 0x3f) * (1 << (d & 7)) + 2 * (r1d & 0x1f) * (1 << ((d >> 3) & 7));
    EXPECT_EQ(base * divider + 32 * (divider - 1), 2016);

    // Colour or grey read-out (0x04 bits 3-2; grey reads the green channel,
    // bits 5-4 = 1) and the lamp of the source (0x03 bits 5-4: 01 white lamp,
    // 11 film lamp; infrared lights its lamp through 0x6C and leaves 10).
    const bool grey = name.find('G', 5) != std::string::npos;
    // The source is read from the end of the name because the grey "G" may stand before it:
    // "Speed1GFilm" is both grey and film. The length test keeps size() - 4 from wrapping below
    // zero.
    const bool film = name.size() > 4 && name.substr(name.size() - 4) == "Film";
    const bool ir = name.substr(name.size() - 2) == "IR";
    EXPECT_EQ((Effective(regs, 0x04) >> 2) & 3, grey ? 2 : 0);
    EXPECT_EQ((Effective(regs, 0x04) >> 4) & 3, 1);
    // Speed1 sets 0x03 to 0x9f; shifted right by four that is 9, and its low two bits give 1, the
    // white lamp.
    EXPECT_EQ((Effective(regs, 0x03) >> 4) & 3, film ? 3 : (ir ? 2 : 1));
}

// The section name becomes the test's name, so a failure shows which section is wrong. GoogleTest
// needs these names to be unique and made of letters, digits or underscores, which also binds new
// rows in kSpeedCases.
INSTANTIATE_TEST_SUITE_P(All, SpeedSection, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The parameterized test checks the form and a few derived values of a register list; here one
// list of 28 pairs is fixed number by number, including its order.
TEST_F(BuiltInProfile, Speed1RegisterListAsGiven) {
    EXPECT_EQ(BuiltinNumbersOf(s.FindSectionKey("Speed1", "Reg")),
              (std::vector<int32_t>{0x03, 0x9f, 0x04, 0x10, 0x0a, 0x10, 0x17, 0x15, 0x1c, 0x60, 0x1d, 0x75, 0x34, 0x14,
                                    0x52, 0x03, 0x53, 0x06, 0x54, 0x09, 0x55, 0x0c, 0x56, 0x0f, 0x57, 0x00, 0x58, 0x23,
                                    0x70, 0x0a, 0x71, 0x0c, 0x72, 0x0c, 0x73, 0x0e, 0x74, 0x03, 0x75, 0xff, 0x76, 0xff,
                                    0x77, 0x03, 0x78, 0xff, 0x79, 0xff, 0x98, 0x00, 0x99, 0x4f, 0x9a, 0x01, 0x9b, 0x0f}));
}

TEST_F(BuiltInProfile, PowerOnSection) {
    EXPECT_EQ(BuiltinNumbersOf(s.FindSectionKey("PowerOn", "Usb")), (std::vector<int32_t>{0x0f, 0x11}));
    EXPECT_EQ(s.FindSection("PowerOn")->keyCount, 2);
}

}  // namespace
}  // namespace xtr::profile
