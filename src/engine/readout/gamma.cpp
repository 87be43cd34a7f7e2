// Gamma tables: the front end's 16-bit curves, kept for the software pass
// of 48-bit scans and converted into the ASIC's 256-entry tables.
#include <cstring>

#include "device/bits.h"
#include "engine/readout/gamma_table.h"
#include "engine/scan_exports.h"

namespace xtr::engine {

namespace reg = device::reg;

StatusCode Scanner::SetGammaChannel(const uint16_t* table, int32_t channel) {
    if (table == nullptr || channel < 0 || channel > 2) return kStatusGamma;
    // The tables exist after the bring-up; a scanner never brought up gets
    // them here rather than writing through a null table.
    if (!gamma_.gammaTable16[channel] || !gamma_.gammaTable8[channel]) {
        if (!AllocateBuffers()) return kStatusGamma;
    }
    std::memcpy(gamma_.gammaTable16[channel].get(), table, kGamma16Entries * sizeof(uint16_t));
    // The 8-bit table straight from the curve's high bytes (the same as
    // ConvertGammaForAsic on a copy of them, without the copy).
    AsicGammaTable asic;
    if (!BuildAsicGammaTableFromCurve(table, asic)) return kStatusGamma;  // the curve changes direction
    if (!ProgramGammaFlags(asic.lastStepFlat, channel, asic.topFlag, asic.bottomFlag)) return kStatusGamma;
    std::memcpy(gamma_.gammaTable8[channel].get(), asic.entries, sizeof asic.entries);
    return kStatusOk;
}

bool Scanner::ConvertGammaForAsic(int32_t channel, const uint8_t* levels) {
    if (channel < 0 || channel > 2 || !gamma_.gammaTable8[channel]) return false;
    AsicGammaTable table;
    if (!BuildAsicGammaTable(levels, table)) return false;  // the curve changes direction
    if (!ProgramGammaFlags(table.lastStepFlat, channel, table.topFlag, table.bottomFlag)) return false;
    std::memcpy(gamma_.gammaTable8[channel].get(), table.entries, sizeof table.entries);
    return true;
}

bool Scanner::ProgramGammaFlags(bool lastStepFlat, int32_t channel, bool topFlag,
                               bool bottomFlag) {
    if (channel < 0 || channel > 2) return false;
    // One top and one bottom flag per channel: red on the field's highest bit.
    const int top = reg::kGammaTopFlags.hi - channel;
    const int bottom = reg::kGammaBottomFlags.hi - channel;
    uint8_t value = channel_.registerShadow[reg::kGammaFlags];
    value = device::WithField(value, reg::kGammaTopStepRises, lastStepFlat ? 0 : 1);
    value = device::SetBits(value, top, top, topFlag ? 1 : 0);
    value = device::SetBits(value, bottom, bottom, bottomFlag ? 1 : 0);
    if (!WaitMotorStop()) return false;
    return channel_.WriteRegister(reg::kGammaFlags, value);
}

StatusCode SetGammaBody(Scanner& scanner, const uint16_t* table, uint8_t selector,
                        StatusCode lastStatus) {
    // The running scan's read-out applies the tables: they do not change
    // under it.
    if (scanner.Session() != nullptr) return kStatusParametersDuringScan;
    int first = 0;
    int last = -1;
    if (selector == 0) {
        last = 2;
    } else if (selector <= 3) {
        first = last = selector - 1;
    } else {
        return lastStatus;  // other selectors change nothing
    }
    StatusCode status = kStatusOk;
    for (int c = first; c <= last; ++c) {
        const StatusCode s = scanner.SetGammaChannel(table, c);
        if (status == kStatusOk) status = s;
    }
    return status;
}

}  // namespace xtr::engine
