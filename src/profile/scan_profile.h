// ScanProfile: the INI-style profile text, parsed once in place.
//
// The text is "XTRB5152.ini" from the process's current directory when that
// file can be read whole, otherwise the profile built into the library. The
// file replaces the built-in text entirely; there is no per-key merging.
//
// Parsing writes NUL bytes into a private writable copy of the text; every
// name and string value points into that copy. Sections, keys and values are
// records in one pool allocation sized from character counts of the text.
// Look-ups are linear scans in text order; names compare without regard to
// ASCII case (NamesEqual).
//
// Nothing here throws and no input text can make the parser read or write
// outside its buffers: it is run by the fuzz target over arbitrary bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace xtr::profile {

// One key of a section. A key written with a trailing "x" ("Regx") is a hex
// key and is stored without the "x" ("Reg").
struct ProfileKey {
    // Number list: the first of `count` values in the profile's value array.
    // String: the NUL-terminated string in the text, `count` its length.
    void* data = nullptr;
    int32_t count = 0;
    const char* name = nullptr;
    // Whether `data` holds numbers. The readers of a key know which form they
    // expect; recording it lets them refuse a string where numbers are due
    // instead of reading the characters as 32-bit values past their end.
    bool numbers = false;

    // The value list, or nullptr when the key holds a string.
    int32_t* Values() const { return numbers ? static_cast<int32_t*>(data) : nullptr; }
    // The string, or nullptr when the key holds numbers.
    const char* String() const { return numbers ? nullptr : static_cast<const char*>(data); }
    // Value `index` of a number list; `fallback` for a string key or an index
    // outside the list.
    int32_t Value(int index, int32_t fallback) const {
        return (numbers && index >= 0 && index < count) ? static_cast<const int32_t*>(data)[index]
                                                        : fallback;
    }
};

// One section: `keyCount` keys starting at `firstKey`, in text order.
struct ProfileSection {
    ProfileKey* firstKey = nullptr;
    int32_t keyCount = 0;
    const char* name = nullptr;
};

// The per-section step that ApplySection runs on every visited section.
// A borrowed callable: a context pointer and a plain function, so that the
// settings object can pass one of its members without std::function.
struct SectionReader {
    void* context = nullptr;
    void (*read)(void* context, const ProfileSection& section) = nullptr;

    void operator()(const ProfileSection& section) const {
        if (read != nullptr) read(context, section);
    }
    // Wraps any callable `f` that outlives the ApplySection call.
    template <class F>
    static SectionReader Of(F& f) {
        return SectionReader{&f, [](void* c, const ProfileSection& s) { (*static_cast<F*>(c))(s); }};
    }
};

class ScanProfile {
public:
    // File name looked for in the current directory.
    static constexpr const char* kProfileFileName = "XTRB5152.ini";
    // Size of the buffer that holds the current directory plus the file name;
    // a longer path means no file.
    static constexpr size_t kPathBufferSize = 256;
    // Longest entry of an "Include" list, in characters.
    static constexpr size_t kMaxIncludeEntry = 63;
    // Largest profile file read; a larger one is not taken.
    static constexpr size_t kMaxProfileBytes = 1024 * 1024;
    // Include chains deeper than this are cut off (the built-in nests two).
    static constexpr int kMaxIncludeDepth = 16;
    // Section look-ups allowed for one top-level ApplySection; bounds the work
    // of a chain that fans out (a section listing another many times).
    static constexpr int kMaxChainLookups = 256;

    // Loads "XTRB5152.ini" from the current directory, else the built-in text.
    ScanProfile();
    // Parses a private copy of `text` (tests, the fuzzer, explicit loads).
    explicit ScanProfile(std::string_view text);
    virtual ~ScanProfile();

    ScanProfile(const ScanProfile&) = delete;
    ScanProfile& operator=(const ScanProfile&) = delete;

    // Reads and parses "XTRB5152.ini" from the current directory. True when
    // the file was read whole and parsed (else the text may be left over and
    // is replaced by LoadBuiltInProfile).
    [[nodiscard]] bool LoadProfileFile();
    // Parses a copy of the built-in text. False when memory runs out.
    bool LoadBuiltInProfile();
    // Parses a copy of `text`. False when memory runs out (no sections).
    bool LoadProfileText(std::string_view text);

    // The first section named `name`, or nullptr.
    const ProfileSection* FindSection(const char* name) const;
    // The first key of `section` named `name`, or nullptr (also for a null
    // section).
    static const ProfileKey* FindKey(const ProfileSection* section, const char* name);
    // FindKey(FindSection(sectionName), keyName).
    const ProfileKey* FindSectionKey(const char* sectionName, const char* keyName) const;

    // Applies the chain of section `name`: its "Include" list first (depth
    // first, left to right), then `reader` on the section itself. True when
    // the section exists and was applied. A section that is already being
    // applied further up the chain (an include cycle), a chain deeper than
    // kMaxIncludeDepth and the look-ups past kMaxChainLookups are skipped.
    bool ApplySection(const char* name, SectionReader reader);
    // Applies every entry of the comma-separated `list`; returns how many of
    // the listed sections were applied. Entries longer than kMaxIncludeEntry
    // characters are skipped (they cannot be held, and a shortened name could
    // select a different section).
    int ApplyIncludeList(const char* list, SectionReader reader);

    // ASCII letters a-z fold to upper case; every other byte must match.
    static bool NamesEqual(const char* a, const char* b);

    // Parser steps, public for the tests. `cursor` is advanced in place.
    // SkipTo: see scan_profile.cpp; target 0 means "the first significant
    // character". True when stopped on it, false at a line end, comment or
    // end of text.
    static bool SkipTo(char*& cursor, char target);
    // Moves past the rest of the line and every following CR/LF. True when
    // text remains.
    static bool SkipLine(char*& cursor);
    // Optional "-", then digits 0-9/a-f/A-F with values 0-15 in either radix,
    // accumulated modulo 2^32. No digits reads as 0.
    static int32_t ParseNumber(char*& cursor, int radix);
    // Terminates a string value in place; returns its start and stores its
    // length in `length`.
    static char* ParseString(char*& cursor, int32_t& length);

    int32_t SectionCount() const { return sectionCount; }
    const ProfileSection* Sections() const { return sections; }
    int32_t KeyCount() const { return keyCount; }
    int32_t ValueCount() const { return valueCount; }

protected:
    // Frees the text and the pool; leaves a profile without sections.
    void Release();
    // Parses `length` bytes of `text` (which has room for a NUL after them).
    // False when the records cannot be allocated.
    bool ParseProfile(size_t length);

private:
    bool ApplySectionAt(const char* name, SectionReader reader, int depth);
    int ApplyIncludeListAt(const char* list, SectionReader reader, int depth);
    void ParseLines(size_t sectionCapacity, size_t keyCapacity, size_t valueCapacity);

    std::unique_ptr<char[]> text;
    std::unique_ptr<unsigned char[]> pool;
    ProfileSection* sections = nullptr;
    ProfileKey* keys = nullptr;
    int32_t* values = nullptr;
    int32_t sectionCount = 0;
    int32_t keyCount = 0;
    int32_t valueCount = 0;

    // Include-chain state of the ApplySection in progress: the sections on the
    // current path (cycle guard) and the look-ups spent so far.
    const ProfileSection* activeChain[kMaxIncludeDepth + 1] = {};
    int chainLookups = 0;
};

// The built-in profile text (CRLF line ends), compiled into the library.
std::string_view BuiltInProfileText();

}  // namespace xtr::profile
