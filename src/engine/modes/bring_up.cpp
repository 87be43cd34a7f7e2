// Device bring-up: the power-on section, the AFE register access and the
// gamma tables.
#include <new>

#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace {
constexpr uint8_t kControlRegister = 0x06;  // bit 4: an earlier bring-up ran
constexpr uint8_t kLampRegister = 0x03;
constexpr uint8_t kTimerScaleRegister = 0x05;
constexpr uint8_t kStatusRegister = 0x41;   // bit 1: AFE busy
constexpr uint8_t kAfeAddressRegister = 0x51;
constexpr uint8_t kAfeDataRegister = 0x3A;  // 0x3A bit 8 of the value, 0x3B bits 7..0
constexpr int kAfeInitialPairs = 9;
constexpr int kAfeReadyTries = 5;
constexpr int kAfeBusyTries = 5;
constexpr uint32_t kAfeBusySleepMs = 10;
}  // namespace

StatusCode Scanner::FindScanner() {
    if (!ReadRegister(kControlRegister, registerShadow[kControlRegister]))
        return kStatusBringUpReadControl;
    // Bit 4 stays set once a bring-up has run; only a fresh scanner may still
    // be moving its carriage from power-on.
    if (device::GetBits(registerShadow[kControlRegister], 4, 4) == 0) {
        if (!WaitMotorStop()) return kStatusBringUpMotorWait;
    }
    if (!SetRegisterBits(kControlRegister, 4, 4, 1)) return kStatusBringUpMarkControl;
    // A profile that sets sizes or positions the device cannot have is told
    // apart from one without [Init], so that the user learns which it is.
    if (FindSection("Init") != nullptr && LimitProblem() != nullptr) return kStatusBringUpProfileLimits;
    if (!ReadInitSettings()) return kStatusBringUpInitSettings;

    if (!ApplyRegisterSection("PowerOn")) return kStatusBringUpPowerOn;
    if (usbSpeed == 1 && !WriteUsbRegister(0x0F, 0x04)) return kStatusBringUpPowerOn;

    if (!ReadRegister(kLampRegister, registerShadow[kLampRegister])) return kStatusBringUpReadLamp;
    // Bit 5 is the lamp selection SelectLamp last wrote: 1 = the film unit.
    currentSource = device::GetBits(registerShadow[kLampRegister], 5, 5) ? kLampFilm
                                                                           : kLampReflective;

    if (!WriteRegister(0x6E, 0xFF) ||
        !SetRegisterBits(0x6C, 5, 5, currentSource == kLampReflective ? 1 : 0) ||
        !SetRegisterBits(0x6C, 6, 6, 0) || !WriteRegister(0x6F, 0x00) ||
        !WriteRegister(0xA7, 0xFF))
        return kStatusBringUpMotorOutputs;

    // Nine (register, value) pairs. A profile whose "AfeInitialx" is missing
    // or short gets the missing values from the built-in list (InitValue's
    // fallback), so the AFE always starts from a complete set.
    for (int i = 0; i < kAfeInitialPairs; ++i) {
        const int32_t reg = InitValue(profile::InitKey::AfeInitial, 2 * i);
        const int32_t value = InitValue(profile::InitKey::AfeInitial, 2 * i + 1);
        if (!WriteAfeRegister(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)))
            return kStatusBringUpAfeInitial;
    }

    if (!ReadAllRegisters()) return kStatusBringUpReadAll;
    if (!AllocateBuffers()) return kStatusBringUpBuffers;

    // The mode's register lists include register 0x03; the lamp timer fields
    // are put back after them.
    const uint8_t timerCount = device::GetBits(registerShadow[kLampRegister], 3, 0);
    const uint8_t timerScale = device::GetBits(registerShadow[kTimerScaleRegister], 5, 4);
    if (!SelectScanMode(currentSource, 24, 2400)) return kStatusBringUpScanMode;
    if (!SetRegisterBits(kLampRegister, 3, 0, timerCount) ||
        !SetRegisterBits(kTimerScaleRegister, 5, 4, timerScale))
        return kStatusBringUpLampTimer;
    if (!SetRegisterBits(0xA6, 0, 0, 0)) return kStatusBringUpOutputA;

    highSpeed = usbSpeed == 2 ? 1 : 0;
    return kStatusOk;
}

int Scanner::ApplyRegisterSection(const char* name) {
    if (!ApplySection(name, ModeReader())) return 1;  // no such section: nothing to write
    // A failed write also empties the lists: left filled, they would be
    // written again in front of the next mode's lists, and enough failures
    // would fill them so that a later mode's lists were dropped.
    for (int32_t i = 0; i < usbList.count; ++i) {
        const profile::ProfileKey* entry = usbList.entries[i];
        if (PairCount(entry) < 1) continue;  // a "Usbx" key without a pair writes nothing
        if (!WriteUsbRegister(static_cast<uint8_t>(entry->Value(0, 0)),
                              static_cast<uint8_t>(entry->Value(1, 0)))) {
            ClearRegisterLists();
            return 0;
        }
    }
    for (int32_t i = 0; i < regList.count; ++i) {
        const profile::ProfileKey* entry = regList.entries[i];
        if (entry == nullptr) continue;
        if (!WriteRegisterList(entry->Values(), entry->count)) {
            ClearRegisterLists();
            return 0;
        }
    }
    for (int32_t i = 0; i < afeList.count; ++i) {
        const profile::ProfileKey* entry = afeList.entries[i];
        if (entry == nullptr) continue;
        if (!WriteAfeList(entry->Values(), entry->count)) {
            ClearRegisterLists();
            return 0;
        }
    }
    ClearRegisterLists();
    return 1;
}

int Scanner::WaitAfeReady(bool& busy) {
    // The status register is read until two reads in a row agree, so that a
    // value caught mid-change is not taken for the AFE's state.
    uint8_t previous = 0;
    if (!ReadRegister(kStatusRegister, previous)) return 0;
    for (int i = 0; i < kAfeReadyTries; ++i) {
        uint8_t latest = 0;
        if (!ReadRegister(kStatusRegister, latest)) return 0;
        if (latest == previous) {
            busy = device::GetBits(latest, 1, 1) != 0;
            return 1;
        }
        previous = latest;
    }
    return 0;
}

int Scanner::WriteAfeRegister(uint8_t afeRegister, uint32_t value) {
    bool ready = false;
    for (int i = 0; i < kAfeBusyTries && !ready; ++i) {
        bool busy = true;
        if (!WaitAfeReady(busy)) return 0;
        if (!busy) {
            ready = true;
        } else {
            platform::SleepMs(kAfeBusySleepMs);
        }
    }
    if (!ready) return 0;
    if (!WriteRegister(kAfeAddressRegister, afeRegister)) return 0;
    // The write of 0x3B (the low byte) is what sends the value to the AFE.
    if (!WriteRegister16(kAfeDataRegister, value & 0x1FF)) return 0;
    return 1;
}

int Scanner::AllocateBuffers() {
    gammaAddress[0] = 0x000;
    gammaAddress[1] = 0x100;
    gammaAddress[2] = 0x200;
    // A later bring-up in the same process reuses the tables it already has
    // (no second allocation, nothing leaks) and presets them again.
    for (auto& table : gammaTable8) {
        if (!table) table.reset(new (std::nothrow) uint16_t[kGamma8Entries]);
        if (!table) return 0;
    }
    for (auto& table : gammaTable8) {
        for (size_t k = 0; k < kGamma8Entries; ++k) table[k] = static_cast<uint16_t>(k / 256);
    }
    for (auto& table : gammaTable16) {
        if (!table) table.reset(new (std::nothrow) uint16_t[kGamma16Entries]);
        if (!table) return 0;
    }
    for (auto& table : gammaTable16) {
        for (size_t k = 0; k < kGamma16Entries; ++k) table[k] = static_cast<uint16_t>(k);
    }
    return 1;
}

}  // namespace xtr::engine
