// ProfileSettings: the typed settings read from the profile.
//
// A setting is a reference to one ProfileKey of the parsed profile, or absent
// (nullptr). A reader replaces a setting only when the section it reads has
// that key, so a setting keeps its last value (from [Init] or an earlier mode)
// until a later section overrides it. Three groups exist:
//   - [Init] settings (InitKey), read at construction and by ReadInitSettings;
//   - source settings (SourceKey) of the current scan source;
//   - mode settings (ModeKey, the ModeSettings group), read from [Init] and
//     then from every section of the mode chain that LoadModeSettings applies.
// It also collects the "Usbx", "Regx" and "Afex" lists of a section chain for
// the power-on and scan-mode register writes.
//
// Safe reading. The raw references may be absent or shorter than a user needs
// when a profile file lacks a key. The accessors below (InitValue, ModeValue,
// SourceValue and the named ones) never read past a list or through an absent
// reference: a missing value is answered from the built-in profile, and the
// named accessors document that fallback. Prefer them to the raw references.
#pragma once
#include <cstdint>

#include "profile/scan_profile.h"

namespace xtr::profile {

// The resolution list every per-resolution profile list follows.
constexpr int kResolutionCount = 8;
constexpr int32_t kResolutions[kResolutionCount] = {9600, 4800, 2400, 1200, 600, 300, 150, 100};

// Register lists hold at most this many key references each.
constexpr int kMaxListEntries = 50;

// [Init] keys, named as the profile writes them (hex keys without their "x").
enum class InitKey : int {
    Source,                 // "Sourcex" (no user)
    UnitDpi,
    MaxPixel,
    UserDram,               // "UserDramx" (no user)
    DataRate,               // (no user)
    FlatbedExposureTime,
    FAUExposureTime,
    IRExposureTime,
    SSStep,
    SwitchSearchStartPos,
    SwitchWarmupCount,
    SwitchATEWarmupCount,
    FAUEnableShading,
    CalibrationPos,
    StartposScanArea,
    StartEdge,
    ControlShadingFuncion,  // sic, as the profile spells it
    AfeInitial,             // "AfeInitialx"
    AfeGainOffsetTarget,    // "AfeGainOffsetTargetx"
    AfeGainOffsetInitial,   // "AfeGainOffsetInitialx" (no user)
    SwitchWhiteShadingFunction,
    FBMotorTypeSel,
    WarmUpSwitch,
    WarmParamR,
    WarmParamT,
    SaveRawData,
    FeedLoadStep,
    FlatbedGoHomeMotorCurrent,
    FlatbedFastForwardMovingMotorCurrent,
    FlatbedBackwardMovingMotorCurrent,
    FlatbedForwardScanMovingMotorCurrent,
    FAUGoHomeMotorCurrent,
    FAUFastForwardMovingMotorCurrent,
    FAUBackwardMovingMotorCurrent,
    FAUForwardScanMovingMotorCurrent,
    AutoCalculateMaxPPS,
    EnableCCDAdjust,        // the rest have no user
    ScanSilent,
    LockPos,
    HeatingRunSpeedDpi,
    HeatingRunSpeedCount,
    DummyFactor,
    WarmUpTime,
    WarmParamADF,
    MotorStep,
    FindEdgeThreshold,
    Count
};

// Mode settings (ModeSettings): motor part, then sensor part.
enum class ModeKey : int {
    MotorDpi,
    Motor1,
    Motor2,
    Motor3,
    Motor4,
    Motor5,
    MotorFeed,
    SystemClock,
    SensorDpi,
    SensorPixel,
    SensorSpeed,
    OpticalBlack,
    Staggered,
    DarkShading,
    WhiteShading,  // "WhiteShadingx"
    Count
};

// Source settings of the current source section.
enum class SourceKey : int { Window, ColorDpi, GrayDpi, BwDpi, Count };

// Motor moves that have a motor-current list.
enum class MotorMove : int { GoHome, FastForward, Backward, ForwardScan };

// A read-only view of one number list; empty when there is none.
struct SettingList {
    const int32_t* values = nullptr;
    int32_t count = 0;
    int32_t At(int index, int32_t fallback) const {
        return (index >= 0 && index < count) ? values[index] : fallback;
    }
};

// Key references appended in the order the sections were visited.
struct RegisterList {
    int32_t count = 0;
    const ProfileKey* entries[kMaxListEntries] = {};
};

struct ModeSettings {
    const ProfileKey* key[static_cast<int>(ModeKey::Count)] = {};
};

class ProfileSettings : public ScanProfile {
public:
    // Loads the profile (file in the current directory, else built-in), then
    // reads [Init]. Touches no device.
    ProfileSettings();
    // Parses a copy of `text` instead of looking for the file.
    explicit ProfileSettings(std::string_view text);
    ~ProfileSettings() override;

    // False when there is no section "Init" or the profile sets a size or
    // position outside the device's physical limits (LimitProblem); else
    // reads its init, mode and motor keys and answers true.
    [[nodiscard]] bool ReadInitSettings();
    // Why the profile cannot drive the device: a key holding a size or
    // position beyond what the device can have (a window past the 16-bit
    // positions of the protocol, a unit above 9600 dpi, ...), which
    // would otherwise size buffers or moves from it. nullptr when none.
    [[nodiscard]] const char* LimitProblem() const;
    // Each reads its keys from `section` and replaces the setting for every
    // key found holding numbers. False when the section is absent or empty.
    bool ReadInitKeys(const ProfileSection* section);
    bool ReadModeKeys(const ProfileSection* section);
    bool ReadMotorKeys(const ProfileSection* section);
    // Appends the section's "Usb", "Reg", "Afe" keys to the register lists
    // (never beyond kMaxListEntries entries; later ones are dropped). False
    // when the section is absent or empty.
    bool CollectRegisterLists(const ProfileSection* section);
    // The reader ApplySection runs on each visited section: mode keys, motor
    // keys, register lists.
    SectionReader ModeReader();

    // Source 1 reads "Reflection", 4 "Positive", 8 "IR". False for another
    // source or a missing section.
    [[nodiscard]] bool ReadSourceSection(int source);
    // Resolves source, bits per pixel and dpi to the mode section (for
    // example "RC-1200") and its bits-per-pixel suffix section
    // ("RC-1200-48"), applies them and sets modeDpi. True when either section
    // existed.
    [[nodiscard]] bool LoadModeSettings(int source, int bitsPerPixel, int dpi);
    // Empties the three register lists.
    void ClearRegisterLists();
    // Motor settings back to their [Init] values.
    void ReloadInitMotorKeys();

    // ---- Raw settings (may be absent; see the safe accessors below) ----
    const ProfileKey* InitSetting(InitKey k) const { return init[static_cast<int>(k)]; }
    const ProfileKey* ModeSetting(ModeKey k) const { return mode.key[static_cast<int>(k)]; }
    const ProfileKey* SourceSetting(SourceKey k) const { return sourceKeys[static_cast<int>(k)]; }

    // ---- Safe accessors ----
    // Value `index` of the setting; when the setting is absent, holds a string
    // or is too short, the value of the same key in the built-in profile (for
    // mode keys: in the built-in speed section of the last resolved mode, then
    // "[Common]", then "[Init]"; for source keys: in the built-in section of
    // the last source read, "[Reflection]" at first); 0 when the built-in
    // profile has no such value either.
    int32_t InitValue(InitKey k, int index) const;
    int32_t ModeValue(ModeKey k, int index) const;
    int32_t SourceValue(SourceKey k, int index) const;
    // The whole list; the built-in list when the setting is absent.
    SettingList InitList(InitKey k) const;
    SettingList ModeList(ModeKey k) const;
    SettingList SourceList(SourceKey k) const;

    // Index 0..7 of `dpi` in kResolutions; 75 dpi gives 7 (scanned at 100).
    // Other values give the smallest listed resolution not below them (0 for
    // anything above 9600), so a per-resolution list is never indexed past
    // its end.
    static int ResolutionIndex(int32_t dpi);

    // Named accessors. Settings used as divisors fall back to the built-in
    // value also when the profile gives 0 or a negative number.
    int32_t UnitDpi() const;          // 4800
    int32_t MaxPixel() const;         // 41600
    // Exposure of source 1 ("FlatbedExposureTime"), 4 ("FAUExposureTime") or
    // 8 ("IRExposureTime"; any other source reads the flatbed list) at the
    // dpi's resolution index.
    int32_t ExposureTime(int source, int32_t dpi) const;
    int32_t SSStep(int32_t dpi) const;           // "SSStep" at the dpi's index
    int32_t FBMotorTypeSel(int32_t dpi) const;   // "FBMotorTypeSel" at the dpi's index
    // Motor current code of a move: "FAU..." lists for sources 4 and 8,
    // "Flatbed..." otherwise, at the dpi's index.
    int32_t MotorCurrent(MotorMove move, int source, int32_t dpi) const;
    // "CalibrationPos" value i (0: reflective white sheet 800, 1: film light
    // 4900, 2: film-guide check 0, 3: reflective home to start 1200, 4: film
    // home to start 0, 5: 0).
    int32_t CalibrationPos(int i) const;
    // "StartEdge" triple t (0 reflective, 1 feeder, 2 film, 3 infrared),
    // value i (0 lead edge, 1 side edge, 2 CCD array offset).
    int32_t StartEdge(int triple, int i) const;

    int32_t MotorDpi() const;         // first "MotorDpi" value; 2400
    int32_t SystemClock() const;      // first "SystemClock" value; 60
    int32_t SensorDpi() const;        // 4800
    int32_t SensorSpeed() const;      // 1, 2 or 4 by the mode's speed section
    int32_t OpticalBlack(int i) const;
    int32_t DarkShading(int i) const;
    int32_t WhiteShading(int i) const;
    // "Staggered" line offsets; the built-in list of the mode when absent.
    SettingList Staggered() const;
    // Value i of a motor curve (ModeKey::Motor1 ... ModeKey::MotorFeed).
    int32_t MotorCurve(ModeKey curve, int i) const;
    // Overwrites value `index` of a mode setting in the profile (the automatic
    // maximum speed of "Motor1"). False when the setting is absent or too
    // short.
    [[nodiscard]] bool SetModeValue(ModeKey k, int index, int32_t value);

    // Number of whole (register, value) pairs of a register-list entry.
    static int PairCount(const ProfileKey* entry) {
        return (entry != nullptr && entry->numbers) ? entry->count / 2 : 0;
    }

    // ---- Fields ----
    int32_t usbIndex = 0;
    int32_t regIndex = 0;
    int32_t afeIndex = 0;
    const ProfileKey* sourceKeys[static_cast<int>(SourceKey::Count)] = {};
    // The resolution LoadModeSettings resolved, taken from the source's list.
    int32_t modeDpi = 0;
    RegisterList regList;
    RegisterList usbList;
    RegisterList afeList;
    ModeSettings mode;
    const ProfileKey* init[static_cast<int>(InitKey::Count)] = {};

private:
    void Construct();
    // Built-in sections that answer for absent settings.
    char fallbackSource[16] = "Reflection";
    char fallbackSpeed[16] = "Speed1";
};

// The name a key is stored and looked up under (hex keys without the "x").
const char* KeyName(InitKey k);
const char* KeyName(ModeKey k);
const char* KeyName(SourceKey k);

}  // namespace xtr::profile
