// Parser rules of ScanProfile: line syntax, numbers, strings, sections and
// include chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/scan_profile.h"

namespace xtr::profile {
namespace {

// Hands small profile texts to ScanProfile and checks what its constructor made of them. Parsing
// splits the text into sections, each with keys that hold either a number list or a string, and
// the tests read them back through the look-up methods. The include tests go one step further:
// they walk a section and its includes with a callback that notes each section's name, so the
// order of the notes is the order of application. Tables cover the rules for single lines and
// numbers; separate tests cover structure, odd input and the bounds on size, depth and fan-out.
std::vector<int32_t> NumbersOf(const ProfileKey* key) {
    std::vector<int32_t> out;
    if (key == nullptr || key->Values() == nullptr) return out;
    out.assign(key->Values(), key->Values() + key->count);
    return out;
}

// ---- One key line inside a section ----

struct KeyCase {
    const char* label;
    const char* line;     // written after "[S]\r\n"
    const char* key;      // looked up in [S]
    // When false, the numbers and string of the row are not looked at.
    bool present;
    std::vector<int32_t> numbers;  // expected number list (when string is null)
    const char* string;            // expected string value, or null for numbers
};

// A value that begins with a letter is a string unless the key ends in x, so Mode=abc is text but
// Regx=ab is 0xAB. Digits a to f count even in decimal: "1a" is 1*10+10 = 20. In "0x1f,2" the
// number ends at the x with 0, the rest up to the comma is skipped, and 2 follows. A lone minus
// still makes one value, 0, while an empty value drops the whole key.
const KeyCase kKeyCases[] = {
    {"hex list, every element hex", "WhiteShadingx=fe00,fe00,f800,50,0,0,12", "WhiteShading", true,
     {0xFE00, 0xFE00, 0xF800, 0x50, 0, 0, 0x12}, nullptr},
    {"hex key found without its x only", "WhiteShadingx=1", "WhiteShadingx", false, {}, nullptr},
    {"negative decimals", "DarkShading=-70,-90,-90,32,0,0", "DarkShading", true, {-70, -90, -90, 32, 0, 0}, nullptr},
    {"comment after a number", "Version=1030  //(60MHZ )", "Version", true, {1030}, nullptr},
    {"blanks and a lone slash", "AfeGainOffsetTargetx=DC00, 400, 100, DC00, 400, 100, E100, 400, 100, 7800, 400, 100 /",
     "AfeGainOffsetTarget", true,
     {0xDC00, 0x400, 0x100, 0xDC00, 0x400, 0x100, 0xE100, 0x400, 0x100, 0x7800, 0x400, 0x100}, nullptr},
    {"string keeps commas, drops blanks and comment", "Include=Common,Speed1   ; chain", "Include", true, {},
     "Common,Speed1"},
    {"string ends at a slash", "Include=Common/Speed1", "Include", true, {}, "Common"},
    {"string continued on the next line", "Name=abc\\ rest ignored\r\n  def", "Name", true, {}, "abc  def"},
    {"number list continued after a comma", "Val=1,\\\r\n \t2,3", "Val", true, {1, 2, 3}, nullptr},
    {"continuation line text after backslash ignored", "Val=1,\\ junk, 9\r\n4", "Val", true, {1, 4}, nullptr},
    {"junk between values skipped", "Val=1 junk, 2", "Val", true, {1, 2}, nullptr},
    {"empty elements read as 0", "Val=1,,3", "Val", true, {1, 0, 3}, nullptr},
    {"hex 0x prefix stops at x", "Valx=0x1f,2", "Val", true, {0, 2}, nullptr},
    {"decimal takes a-f as digits", "Val=1a", "Val", true, {20}, nullptr},
    {"lone minus is 0", "Val=-", "Val", true, {0}, nullptr},
    {"overflow wraps modulo 2^32", "Val=4294967297", "Val", true, {1}, nullptr},
    {"negative hex", "Valx=-10", "Val", true, {-16}, nullptr},
    {"upper-case X marks hex", "ValX=10", "Val", true, {16}, nullptr},
    {"empty value dropped", "Val=", "Val", false, {}, nullptr},
    {"comment-only value dropped", "Val=   ; nothing", "Val", false, {}, nullptr},
    {"line without = ignored", "Val 5", "Val 5", false, {}, nullptr},
    {"blank before = is part of the name", "Val =5", "Val", false, {}, nullptr},
    {"blank before = found with the blank", "Val =5", "Val ", true, {5}, nullptr},
    {"look-up ignores case", "Regx=01,20", "rEG", true, {1, 0x20}, nullptr},
    {"letter value is a string", "Mode=abc  ", "Mode", true, {}, "abc"},
    {"hex key with letter value is numbers", "Regx=ab", "Reg", true, {0xAB}, nullptr},
};

class KeyLine : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLine, Parses) {
    const KeyCase& c = GetParam();
    for (const char* eol : {"\r\n", "\n"}) {
        // The extra Next key catches a value that runs on into the line after it, for example
        // through a comment or a continuation.
        std::string text = std::string("[S]") + eol + c.line + eol + "Next=1" + eol;
        // Line-end style matters only for how lines split; keep the case's own
        // CRLF inside multi-line values.
        ScanProfile p(text);
        SCOPED_TRACE(std::string(c.label) + (eol[0] == '\r' ? " (CRLF)" : " (LF)"));
        const ProfileKey* key = p.FindSectionKey("S", c.key);
        // This has to stop the test on a mismatch, because the key is dereferenced further down.
        ASSERT_EQ(key != nullptr, c.present);
        ASSERT_NE(p.FindSectionKey("S", "Next"), nullptr) << "the following line is parsed as its own key";
        // Goes on to the other line ending; a return would leave the bare line feed untested for
        // absent keys.
        if (!c.present) continue;
        if (c.string != nullptr) {
            ASSERT_NE(key->String(), nullptr);
            EXPECT_STREQ(key->String(), c.string);
            // For a string, count is its length without the terminator: 13 for "Common,Speed1".
            EXPECT_EQ(key->count, static_cast<int32_t>(std::string(c.string).size()));
        } else {
            EXPECT_EQ(NumbersOf(key), c.numbers);
        }
    }
}

// Tests are named by index because the labels contain blanks and commas, which test names may not.
INSTANTIATE_TEST_SUITE_P(Rules, KeyLine, ::testing::ValuesIn(kKeyCases),
                         [](const auto& testCase) { return "case" + std::to_string(testCase.index); });

// ---- ParseNumber on its own ----

struct NumberCase {
    const char* text;
    int radix;
    int32_t value;
    // How far the cursor moves. A minus sign counts even when no digit follows, and the character
    // that ends the number is not consumed.
    size_t consumed;
};

TEST(ParseNumber, ReadsDigitsAndStopsAtTheFirstOther) {
    // Overflow keeps the low 32 bits: ffffffff is -1, and one more hex digit gives -1*16+1 = -15.
    // 2147483648 is one above the largest int32_t and wraps to the smallest.
    const NumberCase cases[] = {
        {"0f", 16, 15, 2},         {"0x1f", 16, 0, 1},      {"1a", 10, 20, 2},  {"-12,", 10, -12, 3},
        {"", 10, 0, 0},            {"-", 10, 0, 1},         {"ffffffff", 16, -1, 8},
        {"FFFFFFFF1", 16, -15, 9}, {"2147483648", 10, INT32_MIN, 10}, {"9 1", 10, 9, 1},
    };
    for (const NumberCase& c : cases) {
        // The parser takes a reference to a writable pointer, so the literal is copied; the
        // string's terminator also ends the digits at the end of the text.
        std::string buffer(c.text);
        char* cursor = buffer.data();
        EXPECT_EQ(ScanProfile::ParseNumber(cursor, c.radix), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(cursor - buffer.data()), c.consumed) << c.text;
    }
}

// ---- Sections and line structure ----

TEST(Sections, HeaderRules) {
    ScanProfile p(
        "k0=1\r\n"                 // before the first section: belongs nowhere
        "[A]\r\n"
        "a=1\r\n"
        "[B\r\n"                   // no "]": not a section, A stays current
        "b=2\r\n"
        "//[Negative]\r\n"         // commented out
        "n=3\r\n"
        "[ C ]c=4\r\n"             // blanks belong to the name; text after "]" is a line
        "[D]  ; comment\r\n"
        "d=5\r\n"
        "d=6\r\n"                  // duplicate: the first counts
        "nothing here\r\n");
    // Must stop the test on failure, since the next lines index all three sections.
    ASSERT_EQ(p.SectionCount(), 3);
    EXPECT_STREQ(p.Sections()[0].name, "A");
    EXPECT_STREQ(p.Sections()[1].name, " C ");
    EXPECT_STREQ(p.Sections()[2].name, "D");
    // The broken header and the commented one open no section, so b and n fall to A. Neither line
    // is stored as a key, having no "=".
    EXPECT_EQ(p.Sections()[0].keyCount, 3);  // a, b, n
    EXPECT_EQ(NumbersOf(p.FindSectionKey("A", "b")), std::vector<int32_t>{2});
    EXPECT_EQ(NumbersOf(p.FindSectionKey("A", "n")), std::vector<int32_t>{3});
    EXPECT_EQ(p.FindSection("C"), nullptr);
    // Look-up ignores case but not blanks: " c " finds " C ", while "C" above finds nothing.
    EXPECT_EQ(NumbersOf(p.FindSectionKey(" c ", "C")), std::vector<int32_t>{4});
    EXPECT_EQ(NumbersOf(p.FindSectionKey("d", "D")), std::vector<int32_t>{5});
    EXPECT_EQ(p.FindSectionKey("A", "k0"), nullptr);
    // a, b, n, c and both d lines: a duplicate is stored and counted although look-up only ever
    // returns the first.
    EXPECT_EQ(p.KeyCount(), 6);  // k0 is not stored
    EXPECT_EQ(p.FindSection("Negative"), nullptr);
    EXPECT_EQ(p.FindKey(nullptr, "a"), nullptr);
}

TEST(Sections, NamesEqualFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(ScanProfile::NamesEqual("Init", "iNIT"));
    EXPECT_TRUE(ScanProfile::NamesEqual("", ""));
    EXPECT_FALSE(ScanProfile::NamesEqual("Init", "Init "));
    EXPECT_FALSE(ScanProfile::NamesEqual("Ini", "Init"));
    EXPECT_FALSE(ScanProfile::NamesEqual("[", "{"));  // 0x5B vs 0x7B: not letters, no folding
    // These two bytes also differ only in the bit that separates upper from lower case, but they
    // lie outside ASCII and must stay distinct.
    EXPECT_FALSE(ScanProfile::NamesEqual("\xe4", "\xc4"));
    EXPECT_FALSE(ScanProfile::NamesEqual(nullptr, "a"));
}

TEST(Sections, EmptyAndBinaryText) {
    // Braces make this an object; round brackets would declare a function. The view has a null
    // data pointer as well as length 0.
    ScanProfile empty{std::string_view()};
    EXPECT_EQ(empty.SectionCount(), 0);
    EXPECT_EQ(empty.FindSection("Init"), nullptr);

    // A NUL ends the text; everything after it is ignored.
    const char bytes[] = "[A]\r\nk=1\0[B]\r\nj=2\r\n";
    // The length is passed explicitly so that the bytes after the NUL reach the parser; built from
    // the pointer alone, the view would end at the NUL and prove nothing. The -1 leaves out the
    // literal's own terminator.
    ScanProfile binary(std::string_view(bytes, sizeof bytes - 1));
    EXPECT_EQ(binary.SectionCount(), 1);
    EXPECT_EQ(binary.FindSection("B"), nullptr);

    // Two loose ends at once: a header without "]" and a last line that ends in a comma with no
    // line end. The list still closes with two values.
    ScanProfile unterminated("[A\r\n[B]\r\nk=1,2,");
    EXPECT_EQ(unterminated.SectionCount(), 1);
    EXPECT_EQ(NumbersOf(unterminated.FindSectionKey("B", "k")), (std::vector<int32_t>{1, 2}));
}

// Values per list exceed commas plus carriage returns when lines end in a bare
// line feed, or when the last line has no line end at all: the pool must still
// hold them (an overrun shows under AddressSanitizer).
TEST(Sections, ValuePoolHoldsBareLineFeedText) {
    std::string text = "[S]\n";
    for (int i = 0; i < 500; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "last=7";  // no line end
    ScanProfile p(text);
    // 500 numbered keys plus "last", one value each, from a text without a single comma or
    // carriage return.
    ASSERT_EQ(p.ValueCount(), 501);
    EXPECT_EQ(NumbersOf(p.FindSectionKey("S", "k499")), std::vector<int32_t>{499});
    // The last value stored, so the one that would be lost or overwritten first if the pool were
    // too small.
    EXPECT_EQ(NumbersOf(p.FindSectionKey("S", "last")), std::vector<int32_t>{7});
}

TEST(Sections, HugeInputsStayBounded) {
    // One 0 and 200000 commas: each comma but the last is followed by an empty element read as 0,
    // which gives 1 + 199999 values.
    std::string commas = "[S]\r\nk=0" + std::string(200000, ',') + "\r\n";
    ScanProfile many(commas);
    const ProfileKey* k = many.FindSectionKey("S", "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->count, 200000);  // a trailing comma adds no value

    // Starts with a letter, so it is one string of 1048576 characters, closed only by the end of
    // the text.
    std::string longLine = "[S]\r\ns=" + std::string(1 << 20, 'a');
    ScanProfile big(longLine);
    ASSERT_NE(big.FindSectionKey("S", "s"), nullptr);
    EXPECT_EQ(big.FindSectionKey("S", "s")->count, 1 << 20);
}

// ---- Include chains ----

class Chain : public ::testing::Test {
protected:
    // Names in the order the callback ran. Apply only appends, so a test that walks twice has to
    // clear it.
    std::vector<std::string> visits;
    // The result says whether the named section exists; includes that are missing do not make it
    // false.
    bool Apply(ScanProfile& p, const char* name) {
        // Copies the name, so the record does not depend on the profile, and stays a named local
        // that outlives the walk.
        auto record = [this](const ProfileSection& s) { visits.emplace_back(s.name); };
        return p.ApplySection(name, SectionReader::Of(record));
    }
};

TEST_F(Chain, IncludesFirstDepthFirstLeftToRight) {
    ScanProfile p(
        "[RC-4800]\r\nInclude=Common,Speed1\r\n"
        "[Common]\r\nInclude=Base\r\n"
        "[Speed1]\r\nx=1\r\n"
        "[Base]\r\nx=0\r\n");
    EXPECT_TRUE(Apply(p, "rc-4800"));
    // A section is reported after its includes: RC-4800 opens Common, Common opens Base, and Base
    // is the first to finish. The stored spelling is reported, not the "rc-4800" asked for.
    EXPECT_EQ(visits, (std::vector<std::string>{"Base", "Common", "Speed1", "RC-4800"}));
}

TEST_F(Chain, BlanksEmptyAndMissingEntries) {
    ScanProfile p("[M]\r\nInclude=  A  , ,Missing,, B \r\n[A]\r\n[B]\r\n");
    EXPECT_TRUE(Apply(p, "M"));
    EXPECT_EQ(visits, (std::vector<std::string>{"A", "B", "M"}));
    EXPECT_FALSE(Apply(p, "Missing"));

    visits.clear();
    auto record = [this](const ProfileSection& s) { visits.emplace_back(s.name); };
    // The count covers applied entries only, so Missing is left out and the repeated A counts
    // twice. Repeats are allowed; only a section that is still open further up the chain is
    // skipped.
    EXPECT_EQ(p.ApplyIncludeList("A,Missing,B,A", SectionReader::Of(record)), 3);
    EXPECT_EQ(visits, (std::vector<std::string>{"A", "B", "A"}));
}

TEST_F(Chain, CycleStops) {
    // A opens B; B's include of A is skipped because A is still open; C skips itself in the same
    // way. Each section is therefore applied once, innermost first.
    ScanProfile p("[A]\r\nInclude=B\r\n[B]\r\nInclude=A,C\r\n[C]\r\nInclude=C\r\n");
    EXPECT_TRUE(Apply(p, "A"));
    EXPECT_EQ(visits, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(Chain, DeepChainIsCutOff) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "[S" + std::to_string(i) + "]\r\nInclude=S" + std::to_string(i + 1) + "\r\n";
    }
    ScanProfile p(text);
    EXPECT_TRUE(Apply(p, "S0"));
    // The starting section plus one for each permitted level of include. The cut is silent: the
    // call still returns true and S0 is still applied, last.
    EXPECT_EQ(visits.size(), static_cast<size_t>(ScanProfile::kMaxIncludeDepth + 1));
    EXPECT_EQ(visits.back(), "S0");
}

TEST_F(Chain, FanOutIsBounded) {
    // Each level lists the next twenty times: 20^4 visits without a bound.
    std::string text;
    for (int level = 0; level < 4; ++level) {
        text += "[L" + std::to_string(level) + "]\r\nInclude=";
        for (int i = 0; i < 20; ++i) text += "L" + std::to_string(level + 1) + ",";
        text += "\r\n";
    }
    text += "[L4]\r\nk=1\r\n";
    ScanProfile p(text);
    EXPECT_TRUE(Apply(p, "L0"));
    // An upper limit and not an exact number, because the bound is on look-ups and not on visits.
    EXPECT_LE(visits.size(), static_cast<size_t>(ScanProfile::kMaxChainLookups));
    // Even after the budget is spent, the section that was asked for is applied, so its own keys
    // still come last.
    EXPECT_EQ(visits.back(), "L0");
}

TEST_F(Chain, LongEntries) {
    const std::string name63(63, 'n');
    const std::string name64(64, 'm');
    const std::string name300(300, 'o');
    // All three long names exist as sections, so an entry left out is left out for its length and
    // not because it is missing. 63 characters is the longest that fits, 64 the first that does
    // not.
    ScanProfile p("[" + name63 + "]\r\n[" + name64 + "]\r\n[" + name300 + "]\r\n[M]\r\nInclude=" + name63 + "," +
                  name64 + "," + name300 + "\r\n");
    EXPECT_TRUE(Apply(p, "M"));
    // Only the entry that fits is applied; the longer ones are not cut down to
    // a different name.
    EXPECT_EQ(visits, (std::vector<std::string>{name63, "M"}));
}

TEST_F(Chain, NumericIncludeIsNoChain) {
    // The value starts with a digit and is stored as a number, so there is no string to split into
    // names. Section [5] exists so that a walk taking the 5 as a name would be noticed.
    ScanProfile p("[M]\r\nInclude=5\r\n[5]\r\n");
    EXPECT_TRUE(Apply(p, "M"));
    EXPECT_EQ(visits, std::vector<std::string>{"M"});
}

}  // namespace
}  // namespace xtr::profile
