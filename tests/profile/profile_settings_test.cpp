// ProfileSettings: mode resolution, precedence, register lists and the safe
// accessors' fallbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "profile/profile_settings.h"

namespace xtr::profile {
namespace {

// Builds a ProfileSettings from profile text in each test and checks which key or number it ends
// up answering with. A load picks a resolution, walks the mode section with its includes, points
// the mode keys at the last section that sets them and appends Reg, Afe and Usb keys to three
// lists. That state stays in the object, so tests that load twice clear the lists in between.
// Accessors then read through those pointers and fall back to built-in numbers. Many checks
// compare key addresses, which tells the section a value came from even where two sections hold
// equal values.
std::vector<int32_t> SettingsNumbersOf(const ProfileKey* key) {
    std::vector<int32_t> out;
    if (key == nullptr || key->Values() == nullptr) return out;
    out.assign(key->Values(), key->Values() + key->count);
    return out;
}

// Unlike the key overload there is no null check: a list with count 0 gives an empty vector,
// otherwise values must point at count numbers.
std::vector<int32_t> SettingsNumbersOf(SettingList list) {
    return std::vector<int32_t>(list.values, list.values + list.count);
}

// The sections whose "Reg" keys sit in `list`, in order.
std::vector<std::string> RegSections(const ProfileSettings& s, const RegisterList& list, const char* keyName) {
    // The result follows the order of the list, not of the profile. An entry that matches no
    // section adds nothing, so a stray pointer shows up as a result that is too short.
    std::vector<std::string> out;
    for (int i = 0; i < list.count; ++i) {
        for (int k = 0; k < s.SectionCount(); ++k) {
            const ProfileSection& section = s.Sections()[k];
            // The match is by address. FindKey gets the stored name, "Reg", because the trailing x
            // of "Regx" only marks hex numbers and is not part of the name.
            if (ScanProfile::FindKey(&section, keyName) == list.entries[i]) out.emplace_back(section.name);
        }
    }
    return out;
}

// ---- Mode resolution with the built-in profile ----

struct ModeCase {
    // The scan request as passed to LoadModeSettings. 24 and 48 bits lead to the same colour
    // sections, 8 and 16 bits to the grey ones, whose speed sections carry a G.
    int source, bits, dpi;
    bool found;  // a mode section exists
    // The resolution chosen for the request: the smallest supported one that is not below it, or
    // the largest if none is. So 1000 gives 1200, 2000 gives 2400, and 9600 gives 4800.
    int32_t modeDpi;
    std::vector<std::string> chain;  // sections whose "Regx" were collected
    // Compared only when found is true; the 0 in the other rows is a filler.
    int32_t sensorSpeed;
};

// Tracing {1, 8, 300}: 300 dpi is raised to 1200, the grey mode section for it includes Common and
// then Speed4G, and the sensor speed read from there is 4. The two rows without a section still
// expect a chosen modeDpi, because the resolution is settled before the section is looked up.
const ModeCase kModeCases[] = {
    {1, 24, 9600, true, 4800, {"Common", "Speed1"}, 1},
    {1, 24, 4800, true, 4800, {"Common", "Speed1"}, 1},
    {1, 24, 1200, true, 1200, {"Common", "Speed4"}, 4},
    {1, 24, 1000, true, 1200, {"Common", "Speed4"}, 4},
    {1, 48, 600, true, 1200, {"Common", "Speed4"}, 4},
    {1, 8, 300, true, 1200, {"Common", "Speed4G"}, 4},
    {1, 16, 2400, true, 2400, {"Common", "Speed2G"}, 2},
    {4, 24, 2400, true, 2400, {"Common", "Speed2Film"}, 2},
    {4, 8, 4800, true, 4800, {"Common", "Speed1GFilm"}, 1},
    {8, 24, 1200, true, 1200, {"Common", "Speed4IR"}, 4},
    {8, 8, 2000, true, 2400, {"Common", "Speed2GIR"}, 2},
    {4, 1, 2400, false, 2400, {}, 0},   // "PB-2400" does not exist
    {1, 4, 600, false, 1200, {}, 0},    // no mode letter: "R1200"
};

class ModeResolution : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeResolution, BuiltIn) {
    const ModeCase& c = GetParam();
    // A new object for each case keeps the register lists empty at the start, which the rows with
    // an empty chain depend on.
    ProfileSettings s(BuiltInProfileText());
    EXPECT_EQ(s.LoadModeSettings(c.source, c.bits, c.dpi), c.found);
    EXPECT_EQ(s.modeDpi, c.modeDpi);
    EXPECT_EQ(RegSections(s, s.regList, "Reg"), c.chain);
    // The same chain is expected for both lists, so every section in it must supply an Afe key as
    // well as a Reg key.
    EXPECT_EQ(RegSections(s, s.afeList, "Afe"), c.chain);
    EXPECT_EQ(s.usbList.count, 0);
    if (c.found) {
        // The raw key is checked beside the accessor because SensorSpeed() could also answer with
        // a built-in fallback; only the raw key proves that the profile supplied the number.
        EXPECT_EQ(SettingsNumbersOf(s.ModeSetting(ModeKey::SensorSpeed)), std::vector<int32_t>{c.sensorSpeed});
        EXPECT_EQ(s.SensorSpeed(), c.sensorSpeed);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ModeResolution, ::testing::ValuesIn(kModeCases));

TEST(ModeSettings, ChainPrecedenceOnRc4800) {
    ProfileSettings s(BuiltInProfileText());
    ASSERT_TRUE(s.LoadModeSettings(1, 24, 4800));
    // Address comparison names the winner for each key: one from the last include, one from the
    // first, and Motor1 from Init, since no section of this chain overrides it.
    EXPECT_EQ(s.ModeSetting(ModeKey::SystemClock), s.FindSectionKey("Speed1", "SystemClock"));
    EXPECT_EQ(s.ModeSetting(ModeKey::SensorDpi), s.FindSectionKey("Common", "SensorDpi"));
    EXPECT_EQ(s.ModeSetting(ModeKey::Motor1), s.FindSectionKey("Init", "Motor1"));
    ASSERT_EQ(s.regList.count, 2);
    EXPECT_EQ(s.regList.entries[0], s.FindSectionKey("Common", "Reg"));
    EXPECT_EQ(s.regList.entries[1], s.FindSectionKey("Speed1", "Reg"));
    // regIndex has moved along with the two collected entries, and clearing must reset it together
    // with the counts.
    EXPECT_EQ(s.regIndex, 2);
    s.ClearRegisterLists();
    EXPECT_EQ(s.regList.count, 0);
    EXPECT_EQ(s.afeList.count, 0);
    EXPECT_EQ(s.regIndex, 0);
}

TEST(ModeSettings, UnsupportedSourceChangesNothing) {
    ProfileSettings s(BuiltInProfileText());
    ASSERT_TRUE(s.LoadModeSettings(1, 24, 2400));
    // Kept to prove that a refused source leaves the source keys pointing where the last good load
    // put them.
    const ProfileKey* window = s.SourceSetting(SourceKey::Window);
    // With the lists emptied here, anything a refused load collected would show as a nonzero count
    // below.
    s.ClearRegisterLists();
    EXPECT_FALSE(s.LoadModeSettings(2, 24, 600));  // document feeder
    EXPECT_FALSE(s.LoadModeSettings(0, 24, 600));
    EXPECT_EQ(s.modeDpi, 2400);
    EXPECT_EQ(s.SourceSetting(SourceKey::Window), window);
    EXPECT_EQ(s.regList.count, 0);
}

TEST(ModeSettings, MissingModeSectionStillUpdatesSourceAndDpi) {
    ProfileSettings s(BuiltInProfileText());
    // False does not mean that nothing changed: when only the mode section is missing, the source
    // keys and modeDpi have already moved to the new request. A refused source, by contrast,
    // leaves both alone.
    EXPECT_FALSE(s.LoadModeSettings(4, 1, 2400));
    EXPECT_EQ(s.modeDpi, 2400);
    EXPECT_EQ(s.SourceSetting(SourceKey::BwDpi), s.FindSectionKey("Positive", "BwDpi"));
    EXPECT_EQ(SettingsNumbersOf(s.SourceSetting(SourceKey::Window)), (std::vector<int32_t>{0, 0, 40832, 50100}));
}

// Sections that disagree on purpose. SystemClock is set in Init, Base and Fast, Staggered in Base
// and RC-4800, and SensorSpeed in Base and RC-4800-24, so the number read back shows which one was
// applied last. RG-2400 includes nothing and sets a single key, which exposes what is carried over
// from an earlier mode.
const char kChainProfile[] =
    "[Init]\r\nSystemClock=60,30\r\nMotor1=1,2,3,4\r\nMotorDpi=2400\r\n"
    "[Reflection]\r\nColorDpi=4800,1200\r\nGrayDpi=2400\r\n"
    "[RC-4800]\r\nInclude=Base,Fast\r\nStaggered=1,2\r\nRegx=10,01\r\n"
    "[RC-4800-24]\r\nSensorSpeed=9\r\nRegx=10,02\r\n"
    "[RC-1200]\r\nInclude=Base\r\nMotor1=5,6,7,8\r\n"
    "[RG-2400]\r\nSensorSpeed=2\r\n"
    "[Base]\r\nSensorSpeed=1\r\nSystemClock=48\r\nStaggered=7\r\nRegx=10,00\r\nAfex=01,23\r\nUsbx=0f,11\r\n"
    "[Fast]\r\nSystemClock=30\r\nRegx=11,00\r\n";

TEST(ModeSettings, OwnKeysWinOverIncludesAndSuffixWinsLast) {
    ProfileSettings s(kChainProfile);
    ASSERT_TRUE(s.LoadModeSettings(1, 24, 4800));
    // Init gives 60, Base replaces it with 48, and Fast, applied after Base, with 30.
    EXPECT_EQ(s.SystemClock(), 30);                                                 // later include wins
    EXPECT_EQ(SettingsNumbersOf(s.Staggered()), (std::vector<int32_t>{1, 2}));              // own key wins
    EXPECT_EQ(s.SensorSpeed(), 9);                                                  // suffix section last
    // Register keys are collected, not replaced: all four sections stay in the list, in the order
    // they were applied.
    EXPECT_EQ(RegSections(s, s.regList, "Reg"), (std::vector<std::string>{"Base", "Fast", "RC-4800", "RC-4800-24"}));
    EXPECT_EQ(s.usbList.count, 1);
}

TEST(ModeSettings, AbsentKeysKeepThePreviousMode) {
    ProfileSettings s(kChainProfile);
    ASSERT_TRUE(s.LoadModeSettings(1, 24, 4800));
    // Emptying the lists first means that the zero count at the end speaks for the second load
    // alone; RG-2400 has no Regx.
    s.ClearRegisterLists();
    // RG-2400 has only SensorSpeed: Staggered and SystemClock stay from RC-4800.
    ASSERT_TRUE(s.LoadModeSettings(1, 8, 600));
    // GrayDpi lists only 2400, so a request for 600 is raised to it.
    EXPECT_EQ(s.modeDpi, 2400);
    EXPECT_EQ(s.SensorSpeed(), 2);
    EXPECT_EQ(SettingsNumbersOf(s.Staggered()), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(s.SystemClock(), 30);
    EXPECT_EQ(s.regList.count, 0);
}

TEST(ModeSettings, ReloadInitMotorKeys) {
    ProfileSettings s(kChainProfile);
    // 1000 is raised to 1200, whose section sets Motor1=5,6,7,8; index 3 is therefore 8 until the
    // reload points Motor1 back at Init's 1,2,3,4.
    ASSERT_TRUE(s.LoadModeSettings(1, 24, 1000));  // RC-1200 has its own Motor1
    EXPECT_EQ(s.MotorCurve(ModeKey::Motor1, 3), 8);
    s.ReloadInitMotorKeys();
    EXPECT_EQ(s.MotorCurve(ModeKey::Motor1, 3), 4);
    // The automatic maximum speed writes into the profile and stays.
    EXPECT_TRUE(s.SetModeValue(ModeKey::Motor1, 3, 777));
    // The write above landed in Init's own list, because the first reload had made that the
    // current one. Reloading therefore finds 777 and not the 4 from the text.
    s.ReloadInitMotorKeys();
    EXPECT_EQ(s.MotorCurve(ModeKey::Motor1, 3), 777);
    // Motor1 holds four numbers, so index 4 is one past the end. The write is refused and the list
    // does not grow.
    EXPECT_FALSE(s.SetModeValue(ModeKey::Motor1, 4, 1));
    EXPECT_FALSE(s.SetModeValue(ModeKey::Motor5, 0, 1));  // absent in this profile
}

std::string Hex(int v) {
    char buffer[16];
    // Keys ending in x are read as hex, so the index must be written as hex to come back
    // unchanged: 10 becomes "a", while "10" would be read as 16. Sixteen bytes hold the eight
    // digits of an int and the terminator.
    std::snprintf(buffer, sizeof buffer, "%x", v);
    return buffer;
}

// More sections in one chain than a register list holds: the list keeps the
// first 50 and nothing is written past it.
TEST(RegisterLists, ChainOfMoreThanFiftyEntries) {
    // The names end in a comma, which adds only an empty entry that the walk skips. M's own
    // Regx=ff,ff comes after its 70 includes and so falls outside the full list.
    std::string text = "[Init]\r\n[M]\r\nInclude=";
    for (int i = 0; i < 70; ++i) text += "S" + std::to_string(i) + ",";
    text += "\r\nRegx=ff,ff\r\n";
    for (int i = 0; i < 70; ++i) text += "[S" + std::to_string(i) + "]\r\nRegx=01," + Hex(i) + "\r\nAfex=01,01\r\n";
    ProfileSettings s(text);
    // A full list is no failure: the section is still applied and the result stays true.
    EXPECT_TRUE(s.ApplySection("M", s.ModeReader()));
    ASSERT_EQ(s.regList.count, kMaxListEntries);
    ASSERT_EQ(s.afeList.count, kMaxListEntries);
    // Section S<i> stores i as its second number, so this proves that the first entries were kept,
    // in order. The -1 can match no index.
    for (int i = 0; i < kMaxListEntries; ++i) EXPECT_EQ(s.regList.entries[i]->Value(1, -1), i);
    s.ClearRegisterLists();
    // Collecting works again after a clear and starts at entry 0, so no trace of the overfull
    // chain remains.
    EXPECT_TRUE(s.ApplySection("S3", s.ModeReader()));
    ASSERT_EQ(s.regList.count, 1);
    EXPECT_EQ(s.regList.entries[0]->Value(1, -1), 3);
}

TEST(RegisterLists, PowerOnSection) {
    ProfileSettings s(BuiltInProfileText());
    // The mode reader also serves a section that belongs to no scan mode; no mode has to be loaded
    // first.
    EXPECT_TRUE(s.ApplySection("PowerOn", s.ModeReader()));
    ASSERT_EQ(s.usbList.count, 1);
    EXPECT_EQ(SettingsNumbersOf(s.usbList.entries[0]), (std::vector<int32_t>{0x0F, 0x11}));
    ASSERT_EQ(s.regList.count, 1);
    EXPECT_EQ(SettingsNumbersOf(s.regList.entries[0]),
              (std::vector<int32_t>{0xa2, 0x1f, 0x0b, 0x89, 0x06, 0xd0, 0x5e, 0x0f, 0x67, 0x7f, 0x68, 0x7f,
                                    0x6b, 0x72, 0x6e, 0xff, 0x6f, 0x00, 0x9d, 0x08, 0x80, 0x00, 0xac, 0x00}));
    EXPECT_EQ(s.afeList.count, 0);
    EXPECT_EQ(ProfileSettings::PairCount(s.regList.entries[0]), 12);
}

TEST(RegisterLists, StringAndOddEntries) {
    // Without the x, "abc" is a string; written as Regx it would be the number 0xABC. The three
    // Afe numbers make one whole pair and the third is left out of the count.
    ProfileSettings s("[Init]\r\n[M]\r\nReg=abc\r\nAfex=01,02,03\r\n");
    EXPECT_TRUE(s.ApplySection("M", s.ModeReader()));
    EXPECT_EQ(s.regList.count, 0);  // a string where pairs are due is not collected
    ASSERT_EQ(s.afeList.count, 1);
    EXPECT_EQ(ProfileSettings::PairCount(s.afeList.entries[0]), 1);
    EXPECT_EQ(ProfileSettings::PairCount(nullptr), 0);
}

// ---- [Init] and the safe accessors ----

TEST(InitSettings, MissingInit) {
    ProfileSettings s("[Other]\r\nUnitDpi=1\r\n");
    // False reports the missing section, yet the object stays usable, as the accessor checks below
    // show.
    EXPECT_FALSE(s.ReadInitSettings());
    EXPECT_EQ(s.InitSetting(InitKey::UnitDpi), nullptr);
    // Accessors answer with the built-in values.
    EXPECT_EQ(s.UnitDpi(), 4800);
    EXPECT_EQ(s.MaxPixel(), 41600);
    EXPECT_EQ(s.CalibrationPos(3), 1200);
    EXPECT_EQ(s.StartEdge(3, 1), -340);
    EXPECT_EQ(s.SystemClock(), 60);
    EXPECT_EQ(s.SensorDpi(), 4800);
    EXPECT_EQ(s.SensorSpeed(), 1);
    // With no mode loaded the fallback is the list for sensor speed 1, in line with SensorSpeed()
    // above.
    EXPECT_EQ(SettingsNumbersOf(s.Staggered()), (std::vector<int32_t>{192, 200, 96, 104, 0, 8}));
    EXPECT_EQ(s.InitValue(InitKey::AfeInitial, 17), 0x4b);
    EXPECT_EQ(s.SourceValue(SourceKey::Window, 3), 56128);
}

TEST(InitSettings, EmptyProfileHasNoSections) {
    // Braces are needed: with round brackets this line would declare a function instead of an
    // object.
    ProfileSettings s{std::string_view()};
    EXPECT_EQ(s.SectionCount(), 0);
    EXPECT_FALSE(s.ReadInitSettings());
    EXPECT_FALSE(s.LoadModeSettings(1, 24, 600));
    // Here the resolution is not even chosen, unlike the case where only the mode section is
    // missing.
    EXPECT_EQ(s.modeDpi, 0);
}

// A user profile with short, absent, zero and string-valued keys: every
// accessor stays inside its list and answers the documented fallback.
const char kSparseProfile[] =
    "[Init]\r\n"
    "UnitDpi=0\r\n"
    "MaxPixel=-5\r\n"
    "StartEdge=1,2\r\n"
    "FlatbedExposureTime=100\r\n"
    "FAUGoHomeMotorCurrent=3\r\n"
    "CalibrationPos=abc\r\n"
    "MotorDpi=0\r\n"
    "SystemClock=48\r\n"
    "[Positive]\r\nWindow=1,2\r\n"
    "[PC-1200]\r\nSensorSpeed=0\r\nDarkShading=5\r\nStaggered=oops\r\n";

struct AccessorCase {
    const char* label;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    int32_t (*read)(const ProfileSettings&);
    int32_t expected;
};

// Fallback works per element. StartEdge=1,2 fills only the first pair, so (0, 1) reads 2, while
// (2, 0) lies past the list and takes the built-in 1050; pair 4 exists in neither and gives 0.
// Lists per resolution are indexed by ResolutionIndex: the single exposure value 100 serves 9600
// dpi at index 0, and 600 dpi at index 4 falls back to 360.
const AccessorCase kAccessorCases[] = {
    {"zero UnitDpi", [](const ProfileSettings& s) { return s.UnitDpi(); }, 4800},
    {"negative MaxPixel", [](const ProfileSettings& s) { return s.MaxPixel(); }, 41600},
    {"StartEdge present", [](const ProfileSettings& s) { return s.StartEdge(0, 1); }, 2},
    {"StartEdge short", [](const ProfileSettings& s) { return s.StartEdge(2, 0); }, 1050},
    {"StartEdge out of range", [](const ProfileSettings& s) { return s.StartEdge(4, 0); }, 0},
    {"exposure present", [](const ProfileSettings& s) { return s.ExposureTime(1, 9600); }, 100},
    {"exposure short", [](const ProfileSettings& s) { return s.ExposureTime(1, 600); }, 360},
    {"exposure absent list", [](const ProfileSettings& s) { return s.ExposureTime(8, 4800); }, 2700},
    {"exposure 75 dpi", [](const ProfileSettings& s) { return s.ExposureTime(4, 75); }, 675},
    {"motor current present", [](const ProfileSettings& s) { return s.MotorCurrent(MotorMove::GoHome, 8, 9600); }, 3},
    {"motor current short", [](const ProfileSettings& s) { return s.MotorCurrent(MotorMove::GoHome, 4, 2400); }, 7},
    {"motor current flatbed", [](const ProfileSettings& s) { return s.MotorCurrent(MotorMove::ForwardScan, 1, 1200); }, 4},
    {"string CalibrationPos", [](const ProfileSettings& s) { return s.CalibrationPos(1); }, 4900},
    {"CalibrationPos past the list", [](const ProfileSettings& s) { return s.CalibrationPos(6); }, 0},
    {"zero MotorDpi", [](const ProfileSettings& s) { return s.MotorDpi(); }, 2400},
    {"SystemClock from Init", [](const ProfileSettings& s) { return s.SystemClock(); }, 48},
    {"SSStep unknown dpi", [](const ProfileSettings& s) { return s.SSStep(500); }, 150},
    {"FBMotorTypeSel", [](const ProfileSettings& s) { return s.FBMotorTypeSel(100); }, 1},
    {"absent Motor4", [](const ProfileSettings& s) { return s.MotorCurve(ModeKey::Motor4, 2); }, 6000},
    {"absent OpticalBlack", [](const ProfileSettings& s) { return s.OpticalBlack(1); }, 30},
    {"Window short", [](const ProfileSettings& s) { return s.SourceValue(SourceKey::Window, 2); }, 40832},
};

TEST(SafeAccessors, SparseProfileBeforeAnyMode) {
    ProfileSettings s(kSparseProfile);
    // Unusable values such as UnitDpi=0 or MaxPixel=-5 do not fail the read; the accessors replace
    // them one at a time.
    ASSERT_TRUE(s.ReadInitSettings());
    EXPECT_EQ(s.InitSetting(InitKey::CalibrationPos), nullptr) << "a string is not taken for numbers";
    for (const AccessorCase& c : kAccessorCases) EXPECT_EQ(c.read(s), c.expected) << c.label;
}

TEST(SafeAccessors, SparseModeFallsBackToTheMatchingBuiltInSpeedSection) {
    ProfileSettings s(kSparseProfile);
    // From here the fallbacks follow the loaded mode: Staggered, a string in this profile, now
    // answers 48,24,0 and not the six numbers given before any mode.
    ASSERT_TRUE(s.LoadModeSettings(4, 24, 1200));
    EXPECT_EQ(s.modeDpi, 1200);  // from the built-in ColorDpi: the profile has none
    EXPECT_EQ(s.SensorSpeed(), 4);                    // zero: Speed4Film's value
    EXPECT_EQ(s.DarkShading(0), 5);                   // present
    EXPECT_EQ(s.DarkShading(3), 32);                  // short: built-in value 4
    EXPECT_EQ(SettingsNumbersOf(s.Staggered()), (std::vector<int32_t>{48, 24, 0}));
    EXPECT_EQ(s.WhiteShading(6), 0x10);               // Speed4Film
    EXPECT_EQ(s.OpticalBlack(0), 15);                 // first of the two
    // One list can mix sources: elements 0 and 1 come from the profile, and element 3 from the
    // built-in Positive window, not from the flatbed's 56128.
    EXPECT_EQ(s.SourceValue(SourceKey::Window, 3), 50100);  // [Positive] is short
    EXPECT_EQ(s.SourceValue(SourceKey::Window, 1), 2);
    EXPECT_EQ(s.SensorDpi(), 4800);                   // from [Common]
}

TEST(SafeAccessors, ResolutionIndex) {
    const struct {
        int32_t dpi;
        // Position in the lists per resolution, highest resolution first. Values in between go up
        // to the next step, so 601 counts as 1200 and gets 3, and 101 counts as 150 and gets 6.
        // Everything from 100 down, zero and negatives included, shares 7.
        int index;
    } cases[] = {{9600, 0}, {4800, 1}, {2400, 2}, {1200, 3}, {600, 4}, {300, 5}, {150, 6}, {100, 7},
                 {75, 7},   {50, 7},   {0, 7},    {-1, 7},   {601, 3}, {20000, 0}, {101, 6}};
    for (const auto& c : cases) EXPECT_EQ(ProfileSettings::ResolutionIndex(c.dpi), c.index) << c.dpi;
}

TEST(SafeAccessors, KeyNamesAreStoredNames) {
    ProfileSettings s(BuiltInProfileText());
    for (int i = 0; i < static_cast<int>(InitKey::Count); ++i) {
        const auto k = static_cast<InitKey>(i);
        // Checked first because two null pointers would pass the comparison below. A new InitKey
        // therefore needs an entry in the built-in Init section.
        EXPECT_NE(s.InitSetting(k), nullptr) << KeyName(k);
        EXPECT_EQ(s.InitSetting(k), s.FindSectionKey("Init", KeyName(k))) << KeyName(k);
    }
}

}  // namespace
}  // namespace xtr::profile

namespace {

using xtr::profile::BuiltInProfileText;
using xtr::profile::ProfileSettings;

// Sizes and positions beyond the device's physical limits are refused before
// anything is read from the profile: a window of 2147483647 once sized a
// 16.8 GB search buffer.
struct LimitCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* name;
    std::string replace, with;  // one edit of the built-in profile
    bool refused;
};

class ProfileLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ProfileLimits, OutOfRangeValuesAreRefused) {
    const LimitCase& c = GetParam();
    std::string text(BuiltInProfileText());
    if (!c.replace.empty()) {
        const size_t at = text.find(c.replace);
        // If the built-in profile no longer contains the searched text, the case stops here and
        // does not go on to test an unedited profile.
        ASSERT_NE(at, std::string::npos) << c.replace;
        text.replace(at, c.replace.size(), c.with);
    }
    ProfileSettings s(text);
    // LimitProblem() can be asked before anything is read and returns null when all is in range.
    // The inner check keeps a null pointer out of the stream.
    EXPECT_EQ(s.LimitProblem() != nullptr, c.refused) << (s.LimitProblem() ? s.LimitProblem() : "");
    EXPECT_EQ(s.ReadInitSettings(), !c.refused);
}

// The window cases mark out the range: 65535 is still accepted, while a negative edge or a left
// edge beyond the right one is refused. A window with three numbers passes, since missing elements
// have a fallback. The Staggered case shows that keys outside Init are checked too.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProfileLimits,
    ::testing::Values(LimitCase{"builtin", "", "", false},
                      LimitCase{"huge_window", "Window=0,0,40832,56128", "Window=0,0,2147483647,56128", true},
                      LimitCase{"negative_window", "Window=0,0,40832,56128", "Window=-5,0,40832,56128", true},
                      LimitCase{"inverted_window", "Window=0,0,40832,56128", "Window=40832,0,0,56128", true},
                      LimitCase{"short_window", "Window=0,0,40832,56128", "Window=0,0,40832", false},
                      LimitCase{"largest_window", "Window=0,0,40832,56128", "Window=0,0,65535,65535", false},
                      LimitCase{"huge_unit", "UnitDpi=4800", "UnitDpi=2147483647", true},
                      LimitCase{"huge_area", "StartposScanArea=1000", "StartposScanArea=99999999", true},
                      LimitCase{"huge_delay", "Staggered=48,24,0", "Staggered=48,24,9999999", true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
