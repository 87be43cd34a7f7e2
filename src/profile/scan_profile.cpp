#include "profile/scan_profile.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/paths.h"

namespace xtr::profile {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsCommentStart(char c) { return c == ';' || c == '/'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checked a * b + c for the pool size: a text so large that the records do
// not fit in size_t counts as a failed allocation.
bool MulAdd(size_t a, size_t b, size_t c, size_t& out) {
    if (b != 0 && a > (SIZE_MAX - c) / b) return false;
    out = a * b + c;
    return true;
}

}  // namespace

ScanProfile::ScanProfile() {
    if (!LoadProfileFile()) {
        (void)LoadBuiltInProfile();
    }
}

ScanProfile::ScanProfile(std::string_view source) { (void)LoadProfileText(source); }

ScanProfile::~ScanProfile() = default;

void ScanProfile::Release() {
    text.reset();
    pool.reset();
    sections = nullptr;
    keys = nullptr;
    values = nullptr;
    sectionCount = 0;
    keyCount = 0;
    valueCount = 0;
}

bool ScanProfile::LoadProfileFile() {
    Release();
    char path[kPathBufferSize];
    if (!platform::CurrentDirectory(path, sizeof path)) return false;
    const void* nul = std::memchr(path, '\0', sizeof path);
    if (nul == nullptr) return false;
    size_t length = static_cast<size_t>(static_cast<const char*>(nul) - path);
    const size_t nameLength = std::strlen(kProfileFileName);
    const char separator = platform::PathSeparator();
    // A directory that already ends in the separator (a root) gets no second.
    const bool needSeparator = length == 0 || path[length - 1] != separator;
    // Directory, separator, name and NUL must fit; a longer path means no
    // file rather than a cut-off name.
    if (length + (needSeparator ? 1 : 0) + nameLength + 1 > sizeof path) return false;
    if (needSeparator) path[length++] = separator;
    std::memcpy(path + length, kProfileFileName, nameLength + 1);

    std::string contents;
    // A real profile is a few tens of kilobytes; a huge file would cost
    // memory several times its size in the parse.
    // The profile decides every register value and position: one that
    // another user owns or may change is not taken (a changed "StartEdge"
    // would silently shift every scan). It is ignored, and the log says so.
    std::string refused;
    if (!platform::ReadOwnFile(path, contents, kMaxProfileBytes, refused)) {
        if (!refused.empty()) {
            platform::LogLine(std::string("profile: ") + path + " ignored: " + refused +
                              "; the built-in profile is used");
        }
        return false;
    }
    if (contents.size() == SIZE_MAX) return false;
    text.reset(new (std::nothrow) char[contents.size() + 1]);
    if (!text) return false;
    std::memcpy(text.get(), contents.data(), contents.size());
    return ParseProfile(contents.size());
}

bool ScanProfile::LoadBuiltInProfile() { return LoadProfileText(BuiltInProfileText()); }

bool ScanProfile::LoadProfileText(std::string_view source) {
    Release();
    if (source.size() == SIZE_MAX) return false;
    text.reset(new (std::nothrow) char[source.size() + 1]);
    if (!text) return false;
    if (!source.empty()) std::memcpy(text.get(), source.data(), source.size());
    return ParseProfile(source.size());
}

bool ScanProfile::ParseProfile(size_t length) {
    // Upper bounds of the records. Sections need a "[", keys an "=". A value
    // list holds one value plus one per comma it consumes, and every list but
    // one ending at the end of the text consumes a line end; counting line
    // feeds as well as carriage returns keeps the bound for bare-LF text.
    size_t brackets = 0, equals = 0, commas = 0, lineEnds = 0;
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '[': ++brackets; break;
            case '=': ++equals; break;
            case ',': ++commas; break;
            case '\r':
            case '\n': ++lineEnds; break;
            default: break;
        }
    }
    const size_t valueCapacity = commas + lineEnds + 1;
    text[length] = '\0';
    if (brackets > INT32_MAX || equals > INT32_MAX || valueCapacity > INT32_MAX) return false;

    // One block: sections, keys, values, each suitably aligned.
    size_t sectionBytes, keyBytes, valueBytes;
    if (!MulAdd(brackets, sizeof(ProfileSection), 0, sectionBytes) ||
        !MulAdd(equals, sizeof(ProfileKey), 0, keyBytes) ||
        !MulAdd(valueCapacity, sizeof(int32_t), 0, valueBytes)) {
        return false;
    }
    static_assert(alignof(ProfileKey) <= alignof(std::max_align_t));
    static_assert(sizeof(ProfileSection) % alignof(ProfileKey) == 0);
    static_assert(sizeof(ProfileKey) % alignof(int32_t) == 0);
    if (sectionBytes > SIZE_MAX - keyBytes || sectionBytes + keyBytes > SIZE_MAX - valueBytes) return false;
    const size_t total = sectionBytes + keyBytes + valueBytes;
    pool.reset(new (std::nothrow) unsigned char[total == 0 ? 1 : total]);
    if (!pool) return false;
    unsigned char* p = pool.get();
    sections = reinterpret_cast<ProfileSection*>(p);
    for (size_t i = 0; i < brackets; ++i) new (&sections[i]) ProfileSection();
    keys = reinterpret_cast<ProfileKey*>(p + sectionBytes);
    for (size_t i = 0; i < equals; ++i) new (&keys[i]) ProfileKey();
    values = reinterpret_cast<int32_t*>(p + sectionBytes + keyBytes);

    ParseLines(brackets, equals, valueCapacity);
    return true;
}

bool ScanProfile::SkipLine(char*& cursor) {
    while (*cursor != '\0' && !IsLineEnd(*cursor)) ++cursor;
    while (IsLineEnd(*cursor)) ++cursor;
    return *cursor != '\0';
}

bool ScanProfile::SkipTo(char*& cursor, char target) {
    for (;;) {
        const char c = *cursor;
        if (c == '\0') return false;
        if (IsBlank(c)) {
            ++cursor;
        } else if (c == '\\') {
            // Continuation: the rest of the line is ignored, scanning goes on.
            SkipLine(cursor);
        } else if (IsCommentStart(c) || IsLineEnd(c)) {
            SkipLine(cursor);
            return false;
        } else if (target == '\0' || c == target) {
            return true;
        } else {
            ++cursor;
        }
    }
}

int32_t ScanProfile::ParseNumber(char*& cursor, int radix) {
    bool negative = false;
    if (*cursor == '-') {
        negative = true;
        ++cursor;
    }
    // Unsigned arithmetic: the value wraps modulo 2^32 without undefined
    // behaviour on overflow.
    uint32_t value = 0;
    for (int d; (d = DigitValue(*cursor)) >= 0; ++cursor) {
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

char* ScanProfile::ParseString(char*& cursor, int32_t& length) {
    char* start = cursor;
    char* write = nullptr;
    for (;;) {
        const char c = *cursor;
        if (c == '\0') break;
        if (c == '\\') {
            // The next line's characters are appended where the backslash
            // stood.
            if (write == nullptr) write = cursor;
            SkipLine(cursor);
            continue;
        }
        if (IsCommentStart(c) || IsLineEnd(c)) {
            if (write == nullptr) write = cursor;
            SkipLine(cursor);
            break;
        }
        if (write != nullptr) *write++ = c;
        ++cursor;
    }
    char* end = write != nullptr ? write : cursor;
    while (end > start && IsBlank(end[-1])) --end;
    *end = '\0';
    const ptrdiff_t n = end - start;
    length = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return start;
}

void ScanProfile::ParseLines(size_t sectionCapacity, size_t keyCapacity, size_t valueCapacity) {
    char* cursor = text.get();
    ptrdiff_t section = -1;
    size_t keyIndex = 0;
    size_t valueIndex = 0;
    size_t sectionSlots = 0;

    while (*cursor != '\0') {
        if (!SkipTo(cursor, '\0')) continue;

        if (*cursor == '[') {
            ++cursor;
            char* name = cursor;
            if (!SkipTo(cursor, ']')) continue;  // no "]": slot given back
            *cursor++ = '\0';
            if (sectionSlots >= sectionCapacity) continue;  // cannot happen: one "[" each
            ProfileSection& s = sections[sectionSlots];
            s.name = name;
            s.keyCount = 0;
            s.firstKey = keys + keyIndex;
            section = static_cast<ptrdiff_t>(sectionSlots++);
            continue;
        }

        // A key line.
        char* name = cursor;
        if (!SkipTo(cursor, '=')) continue;  // no "=": ignored
        char* equalsSign = cursor;
        *cursor++ = '\0';
        int radix = 10;
        if (equalsSign > name && (equalsSign[-1] == 'x' || equalsSign[-1] == 'X')) {
            equalsSign[-1] = '\0';
            radix = 16;
        }
        if (!SkipTo(cursor, '\0')) continue;  // empty value: dropped

        ProfileKey key;
        key.name = name;
        const size_t firstValue = valueIndex;
        if (radix == 16 || *cursor == '-' || (*cursor >= '0' && *cursor <= '9')) {
            key.numbers = true;
            key.data = values + valueIndex;
            for (;;) {
                const int32_t v = ParseNumber(cursor, radix);
                // The capacity is an upper bound of every list's values; the
                // check only keeps a miscount from writing past the pool.
                if (valueIndex < valueCapacity) {
                    values[valueIndex++] = v;
                    ++key.count;
                }
                if (!SkipTo(cursor, ',')) break;
                ++cursor;
                if (!SkipTo(cursor, '\0')) break;
            }
        } else {
            key.data = ParseString(cursor, key.count);
        }

        // Keys before the first section belong to nowhere: they are parsed
        // (to move past them) and then forgotten, values included.
        if (section < 0 || keyIndex >= keyCapacity) {
            valueIndex = firstValue;
            continue;
        }
        keys[keyIndex++] = key;
        ++sections[section].keyCount;
    }

    sectionCount = static_cast<int32_t>(sectionSlots);
    keyCount = static_cast<int32_t>(keyIndex);
    valueCount = static_cast<int32_t>(valueIndex);
}

bool ScanProfile::NamesEqual(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

const ProfileSection* ScanProfile::FindSection(const char* name) const {
    for (int32_t i = 0; i < sectionCount; ++i) {
        if (NamesEqual(sections[i].name, name)) return &sections[i];
    }
    return nullptr;
}

const ProfileKey* ScanProfile::FindKey(const ProfileSection* section, const char* name) {
    if (section == nullptr) return nullptr;
    for (int32_t i = 0; i < section->keyCount; ++i) {
        if (NamesEqual(section->firstKey[i].name, name)) return &section->firstKey[i];
    }
    return nullptr;
}

const ProfileKey* ScanProfile::FindSectionKey(const char* sectionName, const char* keyName) const {
    return FindKey(FindSection(sectionName), keyName);
}

bool ScanProfile::ApplySection(const char* name, SectionReader reader) {
    chainLookups = 0;
    return ApplySectionAt(name, reader, 0);
}

int ScanProfile::ApplyIncludeList(const char* list, SectionReader reader) {
    chainLookups = 0;
    return ApplyIncludeListAt(list, reader, 0);
}

bool ScanProfile::ApplySectionAt(const char* name, SectionReader reader, int depth) {
    // A chain that fans out or nests without end is cut off: each look-up
    // counts, whether or not the section exists.
    if (depth > kMaxIncludeDepth || chainLookups >= kMaxChainLookups) return false;
    ++chainLookups;
    const ProfileSection* section = FindSection(name);
    if (section == nullptr) return false;
    for (int i = 0; i < depth; ++i) {
        if (activeChain[i] == section) return false;  // include cycle
    }
    activeChain[depth] = section;
    const ProfileKey* include = FindKey(section, "Include");
    if (include != nullptr && include->String() != nullptr) {
        (void)ApplyIncludeListAt(include->String(), reader, depth + 1);
    }
    reader(*section);
    activeChain[depth] = nullptr;
    return true;
}

int ScanProfile::ApplyIncludeListAt(const char* list, SectionReader reader, int depth) {
    if (list == nullptr) return 0;
    int applied = 0;
    const char* p = list;
    while (*p != '\0') {
        while (IsBlank(*p)) ++p;
        const char* begin = p;
        while (*p != '\0' && *p != ',') ++p;
        const char* end = p;
        if (*p == ',') ++p;
        while (end > begin && IsBlank(end[-1])) --end;
        const size_t n = static_cast<size_t>(end - begin);
        if (n == 0 || n > kMaxIncludeEntry) continue;
        char entry[kMaxIncludeEntry + 1];
        std::memcpy(entry, begin, n);
        entry[n] = '\0';
        if (ApplySectionAt(entry, reader, depth)) ++applied;
    }
    return applied;
}

}  // namespace xtr::profile
