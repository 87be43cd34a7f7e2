// Device bring-up: the power-on section, the AFE register access and the
// gamma tables.
#include <new>

#include "engine/scanner.h"
#include "platform/clock.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {
constexpr int kAfeInitialPairs = 9;
constexpr int kAfeReadyTries = 5;
constexpr int kAfeBusyTries = 5;
constexpr uint32_t kAfeBusySleepMs = 10;
}  // namespace

StatusCode Scanner::FindScanner() {
    if (!channel_.ReadRegister(reg::kBroughtUp.reg, channel_.registerShadow[reg::kBroughtUp.reg]))
        return kStatusBringUpReadControl;
    // Bit 4 stays set once a bring-up has run; only a fresh scanner may still
    // be moving its carriage from power-on.
    if (channel_.ShadowField(reg::kBroughtUp) == 0) {
        if (!WaitMotorStop()) return kStatusBringUpMotorWait;
    }
    if (!channel_.SetRegisterBits(reg::kBroughtUp, 1)) return kStatusBringUpMarkControl;
    // A profile that sets sizes or positions the device cannot have is told
    // apart from one without [Init], so that the user learns which it is.
    if (settings_.FindSection("Init") != nullptr && settings_.LimitProblem() != nullptr) return kStatusBringUpProfileLimits;
    if (!settings_.ReadInitSettings()) return kStatusBringUpInitSettings;

    if (!ApplyRegisterSection("PowerOn")) return kStatusBringUpPowerOn;
    if (channel_.usbSpeed == 1 && !channel_.WriteUsbRegister(0x0F, 0x04)) return kStatusBringUpPowerOn;

    if (!channel_.ReadRegister(reg::kLampSelect.reg, channel_.registerShadow[reg::kLampSelect.reg])) return kStatusBringUpReadLamp;
    // Bit 5 is the lamp selection SelectLamp last wrote: 1 = the film unit.
    request_.currentSource = channel_.ShadowField(reg::kLampFilm) ? kLampFilm : kLampReflective;

    if (!channel_.WriteRegister(reg::kMotorCurrent6E, 0xFF) ||
        !channel_.SetRegisterBits(reg::kOutputLineA, request_.currentSource == kLampReflective ? 1 : 0) ||
        !channel_.SetRegisterBits(reg::kOutputLineB, 0) || !channel_.WriteRegister(reg::kRegister6F, 0x00) ||
        !channel_.WriteRegister(reg::kRegisterA7, 0xFF))
        return kStatusBringUpMotorOutputs;

    // Nine (register, value) pairs. A profile whose "AfeInitialx" is missing
    // or short gets the missing values from the built-in list (InitValue's
    // fallback), so the AFE always starts from a complete set.
    for (int i = 0; i < kAfeInitialPairs; ++i) {
        const int32_t reg = settings_.InitValue(profile::InitKey::AfeInitial, 2 * i);
        const int32_t value = settings_.InitValue(profile::InitKey::AfeInitial, 2 * i + 1);
        if (!WriteAfeRegister(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)))
            return kStatusBringUpAfeInitial;
    }

    if (!channel_.ReadAllRegisters()) return kStatusBringUpReadAll;
    if (!AllocateBuffers()) return kStatusBringUpBuffers;

    // The mode's register lists include register 0x03; the lamp timer fields
    // are put back after them.
    const uint8_t timerCount = channel_.ShadowField(reg::kLampTimerCount);
    const uint8_t timerScale = channel_.ShadowField(reg::kLampTimerScale);
    if (!SelectScanMode(request_.currentSource, 24, 2400)) return kStatusBringUpScanMode;
    if (!channel_.SetRegisterBits(reg::kLampTimerCount, timerCount) ||
        !channel_.SetRegisterBits(reg::kLampTimerScale, timerScale))
        return kStatusBringUpLampTimer;
    if (!channel_.SetRegisterBits(reg::kOutputLineA2, 0)) return kStatusBringUpOutputA;

    timing_.highSpeed = channel_.usbSpeed == 2;
    return kStatusOk;
}

bool Scanner::ApplyRegisterSection(const char* name) {
    if (!settings_.ApplySection(name, settings_.ModeReader())) return true;  // no such section: nothing to write
    // A failed write also empties the lists: left filled, they would be
    // written again in front of the next mode's lists, and enough failures
    // would fill them so that a later mode's lists were dropped.
    for (int32_t i = 0; i < settings_.usbList.count; ++i) {
        const profile::ProfileKey* entry = settings_.usbList.entries[i];
        if (profile::ProfileSettings::PairCount(entry) < 1) continue;  // a "Usbx" key without a pair writes nothing
        if (!channel_.WriteUsbRegister(static_cast<uint8_t>(entry->Value(0, 0)),
                              static_cast<uint8_t>(entry->Value(1, 0)))) {
            settings_.ClearRegisterLists();
            return false;
        }
    }
    for (int32_t i = 0; i < settings_.regList.count; ++i) {
        const profile::ProfileKey* entry = settings_.regList.entries[i];
        if (entry == nullptr) continue;
        if (!WriteRegisterList(entry->Values(), entry->count)) {
            settings_.ClearRegisterLists();
            return false;
        }
    }
    for (int32_t i = 0; i < settings_.afeList.count; ++i) {
        const profile::ProfileKey* entry = settings_.afeList.entries[i];
        if (entry == nullptr) continue;
        if (!WriteAfeList(entry->Values(), entry->count)) {
            settings_.ClearRegisterLists();
            return false;
        }
    }
    settings_.ClearRegisterLists();
    return true;
}

bool Scanner::WaitAfeReady(bool& busy) {
    // The status register is read until two reads in a row agree, so that a
    // value caught mid-change is not taken for the AFE's state.
    uint8_t previous = 0;
    if (!channel_.ReadRegister(reg::kStatus, previous)) return false;
    for (int i = 0; i < kAfeReadyTries; ++i) {
        uint8_t latest = 0;
        if (!channel_.ReadRegister(reg::kStatus, latest)) return false;
        if (latest == previous) {
            busy = device::FieldValue(latest, reg::kAfeBusy) != 0;
            return true;
        }
        previous = latest;
    }
    return false;
}

bool Scanner::WriteAfeRegister(uint8_t afeRegister, uint32_t value) {
    bool ready = false;
    for (int i = 0; i < kAfeBusyTries && !ready; ++i) {
        bool busy = true;
        if (!WaitAfeReady(busy)) return false;
        if (!busy) {
            ready = true;
        } else {
            platform::SleepMs(kAfeBusySleepMs);
        }
    }
    if (!ready) return false;
    if (!channel_.WriteRegister(reg::kAfeAddress, afeRegister)) return false;
    // The write of 0x3B (the low byte) is what sends the value to the AFE.
    if (!channel_.WriteRegister16(reg::kAfeData, value & 0x1FF)) return false;
    return true;
}

bool Scanner::AllocateBuffers() {
    gamma_.gammaAddress[0] = 0x000;
    gamma_.gammaAddress[1] = 0x100;
    gamma_.gammaAddress[2] = 0x200;
    // A later bring-up in the same process reuses the tables it already has
    // (no second allocation, nothing leaks) and presets them again.
    for (auto& table : gamma_.gammaTable8) {
        if (!table) table.reset(new (std::nothrow) uint16_t[kGamma8Entries]);
        if (!table) return false;
    }
    for (auto& table : gamma_.gammaTable8) {
        for (size_t k = 0; k < kGamma8Entries; ++k) table[k] = static_cast<uint16_t>(k / 256);
    }
    for (auto& table : gamma_.gammaTable16) {
        if (!table) table.reset(new (std::nothrow) uint16_t[kGamma16Entries]);
        if (!table) return false;
    }
    for (auto& table : gamma_.gammaTable16) {
        for (size_t k = 0; k < kGamma16Entries; ++k) table[k] = static_cast<uint16_t>(k);
    }
    return true;
}

}  // namespace xtr::engine
