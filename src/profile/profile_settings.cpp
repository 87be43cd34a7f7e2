/*
 * Layers scanner settings from a parsed profile text over a built-in one. Construction clears the
 * register lists and points the settings at numeric keys of the "Init" section; LoadModeSettings
 * then overlays the sections chosen by source, colour depth and resolution, and gathers their
 * register lists. Settings are pointers into the parsed profile, not copies, so a later section
 * overrides an earlier one key by key. The accessors look there first and then ask the built-in
 * profile, in sections whose names the last load recorded in fallbackSource and fallbackSpeed. A
 * mode therefore has to be loaded before mode or source values are read for a scan.
 */
#include "profile/profile_settings.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace xtr::profile {

namespace {

// Indexed by InitKey, so the order here must be the enum's order. The assertion below compares
// only the counts: two swapped names would compile and silently exchange their settings.
constexpr const char* kInitNames[] = {
    "Source", "UnitDpi", "MaxPixel", "UserDram", "DataRate",
    "FlatbedExposureTime", "FAUExposureTime", "IRExposureTime", "SSStep",
    "SwitchSearchStartPos", "SwitchWarmupCount", "SwitchATEWarmupCount", "FAUEnableShading",
    "CalibrationPos", "StartposScanArea", "StartEdge", "ControlShadingFuncion",
    "AfeInitial", "AfeGainOffsetTarget", "AfeGainOffsetInitial", "SwitchWhiteShadingFunction",
    "FBMotorTypeSel", "WarmUpSwitch", "WarmParamR", "WarmParamT", "SaveRawData", "FeedLoadStep",
    "FlatbedGoHomeMotorCurrent", "FlatbedFastForwardMovingMotorCurrent",
    "FlatbedBackwardMovingMotorCurrent", "FlatbedForwardScanMovingMotorCurrent",
    "FAUGoHomeMotorCurrent", "FAUFastForwardMovingMotorCurrent",
    "FAUBackwardMovingMotorCurrent", "FAUForwardScanMovingMotorCurrent",
    "AutoCalculateMaxPPS", "EnableCCDAdjust", "ScanSilent", "LockPos", "HeatingRunSpeedDpi",
    "HeatingRunSpeedCount", "DummyFactor", "WarmUpTime", "WarmParamADF", "MotorStep",
    "FindEdgeThreshold"};
static_assert(sizeof kInitNames / sizeof kInitNames[0] == static_cast<size_t>(InitKey::Count));

// Same rule for ModeKey. The order also matters for the ranges below: MotorDpi to MotorFeed are
// read as motor keys, SystemClock to WhiteShading as sensor keys.
constexpr const char* kModeNames[] = {
    "MotorDpi", "Motor1", "Motor2", "Motor3", "Motor4", "Motor5", "MotorFeed",
    "SystemClock", "SensorDpi", "SensorPixel", "SensorSpeed", "OpticalBlack", "Staggered",
    "DarkShading", "WhiteShading"};
static_assert(sizeof kModeNames / sizeof kModeNames[0] == static_cast<size_t>(ModeKey::Count));

constexpr const char* kSourceNames[] = {"Window", "ColorDpi", "GrayDpi", "BwDpi"};
static_assert(sizeof kSourceNames / sizeof kSourceNames[0] == static_cast<size_t>(SourceKey::Count));

// Both ends of each range are inclusive. A new mode key must fall inside one of the two ranges, or
// no reader will ever fill it.
constexpr int kFirstMotorKey = static_cast<int>(ModeKey::MotorDpi);
constexpr int kLastMotorKey = static_cast<int>(ModeKey::MotorFeed);
constexpr int kFirstSensorKey = static_cast<int>(ModeKey::SystemClock);
constexpr int kLastSensorKey = static_cast<int>(ModeKey::WhiteShading);

// The built-in profile, parsed once, answers for settings a profile file
// lacks. Only read after construction, so sharing it between threads is safe.
const ScanProfile& BuiltIn() {
    static const ScanProfile profile(BuiltInProfileText());
    return profile;
}

// An absent key and a key without numbers both give an empty list, which the list accessors take
// as the signal to try the built-in profile.
SettingList ListOf(const ProfileKey* key) {
    if (key == nullptr || key->Values() == nullptr) return {};
    return SettingList{key->Values(), key->count};
}

// A found key replaces a setting only when it holds numbers: a string where
// numbers are due would otherwise be read as 32-bit values past its end.
void Replace(const ProfileSection* section, const char* name, const ProfileKey*& setting) {
    // When the section lacks the key, the setting keeps what an earlier section gave it. This is
    // what makes the sections work as layers.
    const ProfileKey* key = ScanProfile::FindKey(section, name);
    if (key != nullptr && key->numbers) setting = key;
}

// The count and the running index advance together, and neither moves for a skipped key or a full
// list.
void Append(RegisterList& list, int32_t& index, const ProfileKey* key) {
    if (key == nullptr || !key->numbers) return;
    // The lists have room for kMaxListEntries references; a chain that brings
    // more keeps the first ones rather than writing past the array.
    if (list.count >= kMaxListEntries) return;
    list.entries[list.count++] = key;
    ++index;
}

int32_t PositiveOr(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

}  // namespace

// The key is used as an array index without a check, so Count itself must not be passed.
const char* KeyName(InitKey k) { return kInitNames[static_cast<int>(k)]; }
const char* KeyName(ModeKey k) { return kModeNames[static_cast<int>(k)]; }
const char* KeyName(SourceKey k) { return kSourceNames[static_cast<int>(k)]; }

ProfileSettings::ProfileSettings() { Construct(); }

ProfileSettings::ProfileSettings(std::string_view profileText) : ScanProfile(profileText) {
    Construct();
}

ProfileSettings::~ProfileSettings() = default;

// The result of reading "Init" is dropped on purpose: a profile without that section still gives a
// usable object, because the accessors can answer from the built-in profile.
void ProfileSettings::Construct() {
    ClearRegisterLists();
    (void)ReadInitSettings();
    usbIndex = regIndex = afeIndex = 0;
}

namespace {

// Physical limits of what a profile can set. Positions and sizes are in
// 1/4800 inch and travel to the device as 16-bit values; the glass and the
// film area lie well inside them.
constexpr int32_t kMaxPosition = 65535;
constexpr int32_t kMaxUnitDpi = 9600;
constexpr int32_t kMaxLineDelay = 4800;  // staggered row delays, in lines

// Both bounds are allowed values. INT32_MIN as the low bound means there is no lower limit.
struct KeyLimit {
    const char* name;
    int32_t low, high;
};

// Every key a size, position or buffer is computed from, wherever it stands.
constexpr KeyLimit kKeyLimits[] = {
    // Zero or negative: its reader falls back to the built-in value.
    {"UnitDpi", INT32_MIN, kMaxUnitDpi},
    {"MaxPixel", INT32_MIN, kMaxPosition},
    {"StartposScanArea", 0, kMaxPosition},
    {"CalibrationPos", -kMaxPosition, kMaxPosition},
    {"StartEdge", -kMaxPosition, kMaxPosition},
    {"Window", 0, kMaxPosition},
    {"Staggered", 0, kMaxLineDelay},
    {"OpticalBlack", 0, kMaxPosition},
    {"SensorPixel", 0, kMaxPosition},
};

}  // namespace

// Returns a description of the first violation, or null when there is none. Every section is
// checked, not just "Init", so one bad value in a mode that is never selected is still reported.
// With MaxPixel = 70000 the text ends in "value 70000 outside -2147483648..65535".
const char* ProfileSettings::LimitProblem() const {
    // The caller gets a pointer into this buffer: it must not be freed, and the next problem found
    // on the same thread overwrites it.
    static thread_local char message[128];
    const ProfileSection* parsed = Sections();
    for (int32_t s = 0; s < SectionCount(); ++s) {
        const ProfileSection& section = parsed[s];
        for (int32_t k = 0; k < section.keyCount; ++k) {
            const ProfileKey& key = section.firstKey[k];
            // A string key is passed over, since Replace would never take it as a setting either.
            if (key.name == nullptr || !key.numbers) continue;
            for (const KeyLimit& limit : kKeyLimits) {
                if (!NamesEqual(key.name, limit.name)) continue;
                for (int32_t i = 0; i < key.count; ++i) {
                    const int32_t v = key.Value(i, 0);
                    if (v < limit.low || v > limit.high) {
                        // The section name is cut to 40 characters so that the numbers still fit:
                        // with the longest key name and three 11-character numbers the text stays
                        // below 128 bytes.
                        std::snprintf(message, sizeof message, "[%.40s] %s value %d outside %d..%d",
                                      section.name ? section.name : "", limit.name,
                                      static_cast<int>(v), static_cast<int>(limit.low),
                                      static_cast<int>(limit.high));
                        return message;
                    }
                }
                // A window is left, top, right, bottom: empty or inverted
                // windows make negative sizes. (A short one is completed
                // from the built-in values by its readers.)
                if (NamesEqual(limit.name, "Window") && key.count >= 4 &&
                    (key.Value(2, 0) <= key.Value(0, 0) || key.Value(3, 0) <= key.Value(1, 0))) {
                    // For example 100,0,100,500 ends here, because the right edge 100 is not
                    // greater than the left edge 100.
                    std::snprintf(message, sizeof message, "[%.40s] Window is not left,top,right,bottom",
                                  section.name ? section.name : "");
                    return message;
                }
            }
        }
    }
    return nullptr;
}

// Returns false with every setting left as it was, either because there is no "Init" section or
// because a limit is broken. The limit check has to come before the three readers, which start
// replacing pointers at once. "Init" may hold mode and motor keys too; they serve until a mode
// section overrides them.
bool ProfileSettings::ReadInitSettings() {
    const ProfileSection* section = FindSection("Init");
    if (section == nullptr) return false;
    // Nothing of a profile beyond the device's limits is used: its sizes
    // would make buffers, moves and windows the device cannot have.
    if (const char* problem = LimitProblem(); problem != nullptr) {
        platform::LogLine(std::string("profile refused: ") + problem);
        return false;
    }
    (void)ReadInitKeys(section);
    (void)ReadModeKeys(section);
    (void)ReadMotorKeys(section);
    return true;
}

// True means only that the section had keys, not that any of them was an init key. The same holds
// for the readers below.
bool ProfileSettings::ReadInitKeys(const ProfileSection* section) {
    if (section == nullptr || section->keyCount == 0) return false;
    for (int i = 0; i < static_cast<int>(InitKey::Count); ++i) Replace(section, kInitNames[i], init[i]);
    return true;
}

// Reads the sensor half of the mode keys only. The motor half is separate so that
// ReloadInitMotorKeys can restore it alone.
bool ProfileSettings::ReadModeKeys(const ProfileSection* section) {
    if (section == nullptr || section->keyCount == 0) return false;
    for (int i = kFirstSensorKey; i <= kLastSensorKey; ++i) Replace(section, kModeNames[i], mode.key[i]);
    return true;
}

bool ProfileSettings::ReadMotorKeys(const ProfileSection* section) {
    if (section == nullptr || section->keyCount == 0) return false;
    for (int i = kFirstMotorKey; i <= kLastMotorKey; ++i) Replace(section, kModeNames[i], mode.key[i]);
    return true;
}

// Unlike the settings, register lists accumulate: each section applied adds its key after those of
// earlier sections, and nothing is replaced. ClearRegisterLists is what starts them afresh.
bool ProfileSettings::CollectRegisterLists(const ProfileSection* section) {
    if (section == nullptr || section->keyCount == 0) return false;
    Append(usbList, usbIndex, FindKey(section, "Usb"));
    Append(regList, regIndex, FindKey(section, "Reg"));
    Append(afeList, afeIndex, FindKey(section, "Afe"));
    return true;
}

// The lambda captures nothing and gets the object through the context pointer, so the reader must
// not be used after this object is gone.
SectionReader ProfileSettings::ModeReader() {
    return SectionReader{this, [](void* context, const ProfileSection& section) {
                             auto* self = static_cast<ProfileSettings*>(context);
                             (void)self->ReadModeKeys(&section);
                             (void)self->ReadMotorKeys(&section);
                             (void)self->CollectRegisterLists(&section);
                         }};
}

// Accepts the source numbers 1, 4 and 8. On any other number, or when the section is missing, it
// returns false before touching the source keys or fallbackSource.
bool ProfileSettings::ReadSourceSection(int sourceNumber) {
    const char* name = nullptr;
    switch (sourceNumber) {
        case 1: name = "Reflection"; break;
        case 4: name = "Positive"; break;
        case 8: name = "IR"; break;
        default: return false;
    }
    const ProfileSection* section = FindSection(name);
    if (section == nullptr) return false;
    for (int i = 0; i < static_cast<int>(SourceKey::Count); ++i) Replace(section, kSourceNames[i], sourceKeys[i]);
    // Remembered so that SourceList and SourceValue look in the built-in section of the same name.
    std::snprintf(fallbackSource, sizeof fallbackSource, "%s", name);
    return true;
}

// Picks the resolution, then applies a general section followed by one for the exact depth. Source
// 1 at 24 bits, resolved to 1200 dpi, applies "RC-1200" and then "RC-1200-24". Returns true when
// at least one of the two was found; false for an unknown source leaves modeDpi and fallbackSpeed
// unchanged.
bool ProfileSettings::LoadModeSettings(int sourceNumber, int bitsPerPixel, int dpi) {
    if (!ReadSourceSection(sourceNumber)) return false;
    // Only 1, 4 and 8 get past the call above, so 'I' here means source 8.
    const char sourceLetter = sourceNumber == 1 ? 'R' : (sourceNumber == 4 ? 'P' : 'I');
    const char* modeLetters = "";
    SourceKey listKey = SourceKey::ColorDpi;
    bool grey = false;
    if (bitsPerPixel >= 24) {
        modeLetters = "C-";
    } else if (bitsPerPixel >= 8) {
        modeLetters = "G-";
        listKey = SourceKey::GrayDpi;
        grey = true;
    } else if (bitsPerPixel == 1) {
        modeLetters = "B-";
        listKey = SourceKey::BwDpi;
        grey = true;
    }
    // Other depths (2 to 7, and nonsense such as 0 or negative) take no mode
    // letter and the colour list.

    // From the last element towards the first: the first one not below the
    // request; the first element when none is.
    const SettingList dpis = SourceList(listKey);
    // With a list of 4800, 2400, 1200, 600, a request for 1000 passes 600 and stops at 1200, while
    // 9600 finds nothing and gets 4800. The result is the nearest higher resolution only if the
    // list runs from highest to lowest. An empty list leaves the request as it is.
    int32_t resolved = dpis.count > 0 ? dpis.values[0] : dpi;
    for (int i = dpis.count - 1; i >= 0; --i) {
        if (dpis.values[i] >= dpi) {
            resolved = dpis.values[i];
            break;
        }
    }
    modeDpi = resolved;

    // Absent settings of this mode are answered from the built-in speed
    // section that the same source, colour and resolution select.
    const char* speed = resolved >= 4800 ? "1" : (resolved >= 2400 ? "2" : "4");
    const char* kind = sourceNumber == 4 ? "Film" : (sourceNumber == 8 ? "IR" : "");
    // A grey film scan resolved to 2400 dpi gives "Speed2GFilm"; a colour reflection scan at 1200
    // gives "Speed4".
    std::snprintf(fallbackSpeed, sizeof fallbackSpeed, "Speed%s%s%s", speed, grey ? "G" : "", kind);

    // Room for the letters, two 32-bit numbers with signs, "-" and the NUL:
    // a name is never cut short (which could select a different section).
    char name[32];
    std::snprintf(name, sizeof name, "%c%s%d", sourceLetter, modeLetters, static_cast<int>(resolved));
    // The general section goes first so that the depth-specific one can override its settings and
    // add its registers after it.
    const bool found = ApplySection(name, ModeReader());
    // One-bit modes have no section with a depth suffix.
    if (bitsPerPixel == 1) return found;
    const size_t length = std::strlen(name);
    std::snprintf(name + length, sizeof name - length, "-%d", bitsPerPixel);
    const bool foundSuffixed = ApplySection(name, ModeReader());
    return found || foundSuffixed;
}

// Only the counters are reset. Old pointers stay in the arrays, so entries at or beyond count must
// not be read.
void ProfileSettings::ClearRegisterLists() {
    usbList.count = regList.count = afeList.count = 0;
    usbIndex = regIndex = afeIndex = 0;
}

// Puts the motor keys found in "Init" back over those a mode loaded; sensor keys and register
// lists keep the mode's values.
void ProfileSettings::ReloadInitMotorKeys() { (void)ReadMotorKeys(FindSection("Init")); }

// ---- Safe accessors ----

int ProfileSettings::ResolutionIndex(int32_t dpi) {
    if (dpi == 75) return kResolutionCount - 1;
    for (int i = kResolutionCount - 1; i >= 0; --i) {
        if (kResolutions[i] >= dpi) return i;
    }
    return 0;
}

// The fallback is for the whole list: a profile list that is too short is returned short, without
// built-in values filling the rest. InitValue is the one that completes single elements.
SettingList ProfileSettings::InitList(InitKey k) const {
    SettingList list = ListOf(init[static_cast<int>(k)]);
    if (list.count > 0) return list;
    return ListOf(BuiltIn().FindSectionKey("Init", KeyName(k)));
}

SettingList ProfileSettings::ModeList(ModeKey k) const {
    SettingList list = ListOf(mode.key[static_cast<int>(k)]);
    if (list.count > 0) return list;
    const ScanProfile& builtIn = BuiltIn();
    // The most specific section comes first: the speed section of the loaded mode, then the shared
    // ones.
    for (const char* section : {static_cast<const char*>(fallbackSpeed), "Common", "Init"}) {
        list = ListOf(builtIn.FindSectionKey(section, KeyName(k)));
        if (list.count > 0) return list;
    }
    return {};
}

SettingList ProfileSettings::SourceList(SourceKey k) const {
    SettingList list = ListOf(sourceKeys[static_cast<int>(k)]);
    if (list.count > 0) return list;
    return ListOf(BuiltIn().FindSectionKey(fallbackSource, KeyName(k)));
}

// Falls back element by element. If a profile gives five StartEdge numbers, index 4 comes from the
// profile and index 5 from the built-in text.
int32_t ProfileSettings::InitValue(InitKey k, int index) const {
    const ProfileKey* key = init[static_cast<int>(k)];
    if (key != nullptr && key->numbers && index >= 0 && index < key->count) return key->Value(index, 0);
    return ListOf(BuiltIn().FindSectionKey("Init", KeyName(k))).At(index, 0);
}

int32_t ProfileSettings::ModeValue(ModeKey k, int index) const {
    const ProfileKey* key = mode.key[static_cast<int>(k)];
    if (key != nullptr && key->numbers && index >= 0 && index < key->count) return key->Value(index, 0);
    const ScanProfile& builtIn = BuiltIn();
    for (const char* section : {static_cast<const char*>(fallbackSpeed), "Common", "Init"}) {
        const ProfileKey* fallback = builtIn.FindSectionKey(section, KeyName(k));
        // The first built-in section holding the key settles the answer, even when its list has no
        // such index. ModeList differs: it moves on past a key that gives an empty list.
        if (fallback != nullptr) return fallback->Value(index, 0);
    }
    return 0;
}

// This is how a Window with fewer than four numbers gets its remaining edges from the built-in
// source section.
int32_t ProfileSettings::SourceValue(SourceKey k, int index) const {
    const ProfileKey* key = sourceKeys[static_cast<int>(k)];
    if (key != nullptr && key->numbers && index >= 0 && index < key->count) return key->Value(index, 0);
    return ListOf(BuiltIn().FindSectionKey(fallbackSource, KeyName(k))).At(index, 0);
}

// Settings that users divide by: a zero or negative value from a profile file
// would divide by zero or run loops backwards, so the built-in value stands in.
int32_t ProfileSettings::UnitDpi() const {
    return PositiveOr(InitValue(InitKey::UnitDpi, 0), 4800);
}

int32_t ProfileSettings::MaxPixel() const {
    return PositiveOr(InitValue(InitKey::MaxPixel, 0), 41600);
}

// Any source other than 4 and 8 uses the flatbed times. A zero or negative profile time is
// replaced by the built-in time of the same column, and 1380 stands in where the built-in list has
// no such column.
int32_t ProfileSettings::ExposureTime(int sourceNumber, int32_t dpi) const {
    const InitKey k = sourceNumber == 4   ? InitKey::FAUExposureTime
                      : sourceNumber == 8 ? InitKey::IRExposureTime
                                          : InitKey::FlatbedExposureTime;
    const int index = ResolutionIndex(dpi);
    return PositiveOr(InitValue(k, index), ListOf(BuiltIn().FindSectionKey("Init", KeyName(k))).At(index, 1380));
}

int32_t ProfileSettings::SSStep(int32_t dpi) const { return InitValue(InitKey::SSStep, ResolutionIndex(dpi)); }

int32_t ProfileSettings::FBMotorTypeSel(int32_t dpi) const {
    return InitValue(InitKey::FBMotorTypeSel, ResolutionIndex(dpi));
}

// The move is added to the first key of a group of four, so both groups must stay consecutive in
// InitKey and in the order of MotorMove. For source 4, a move of value 2 lands on
// FAUBackwardMovingMotorCurrent.
int32_t ProfileSettings::MotorCurrent(MotorMove move, int sourceNumber, int32_t dpi) const {
    const bool filmUnit = sourceNumber == 4 || sourceNumber == 8;
    const int first = static_cast<int>(filmUnit ? InitKey::FAUGoHomeMotorCurrent : InitKey::FlatbedGoHomeMotorCurrent);
    return InitValue(static_cast<InitKey>(first + static_cast<int>(move)), ResolutionIndex(dpi));
}

int32_t ProfileSettings::CalibrationPos(int i) const { return InitValue(InitKey::CalibrationPos, i); }

// Twelve numbers seen as four groups of three: triple 2, i 1 reads element 7. The range check
// matters because i = 3 would otherwise read the first number of the next triple.
int32_t ProfileSettings::StartEdge(int triple, int i) const {
    if (triple < 0 || triple > 3 || i < 0 || i > 2) return 0;
    return InitValue(InitKey::StartEdge, triple * 3 + i);
}

int32_t ProfileSettings::MotorDpi() const {
    return PositiveOr(ModeValue(ModeKey::MotorDpi, 0), 2400);
}

int32_t ProfileSettings::SystemClock() const {
    return PositiveOr(ModeValue(ModeKey::SystemClock, 0), 60);
}

int32_t ProfileSettings::SensorDpi() const {
    return PositiveOr(ModeValue(ModeKey::SensorDpi, 0), 4800);
}

// The substitute for a zero or negative speed depends on the loaded mode, since it comes from the
// built-in section named by fallbackSpeed; 1 is used when that section has no such key.
int32_t ProfileSettings::SensorSpeed() const {
    const ProfileKey* fallback = BuiltIn().FindSectionKey(fallbackSpeed, "SensorSpeed");
    return PositiveOr(ModeValue(ModeKey::SensorSpeed, 0), fallback != nullptr ? fallback->Value(0, 1) : 1);
}

// These accessors do not replace zero or negative numbers, so callers must not divide by the
// result unchecked.
int32_t ProfileSettings::OpticalBlack(int i) const { return ModeValue(ModeKey::OpticalBlack, i); }
int32_t ProfileSettings::DarkShading(int i) const { return ModeValue(ModeKey::DarkShading, i); }
int32_t ProfileSettings::WhiteShading(int i) const { return ModeValue(ModeKey::WhiteShading, i); }
SettingList ProfileSettings::Staggered() const { return ModeList(ModeKey::Staggered); }
int32_t ProfileSettings::MotorCurve(ModeKey curve, int i) const { return ModeValue(curve, i); }

// Writes into the parsed profile itself, so any other setting pointing at the same key sees the
// new value, and loading the mode again does not bring the old one back. It returns false for a
// setting the profile did not supply, which keeps the shared built-in profile unchanged.
bool ProfileSettings::SetModeValue(ModeKey k, int index, int32_t value) {
    const ProfileKey* key = mode.key[static_cast<int>(k)];
    if (key == nullptr || key->Values() == nullptr || index < 0 || index >= key->count) return false;
    key->Values()[index] = value;
    return true;
}

}  // namespace xtr::profile
