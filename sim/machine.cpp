#include "sim/machine.h"

namespace xtr::sim {

Machine::Machine(const Options& options) : options_(options) {
    // Power-up: buttons released (their lines are pulled high), film unit
    // sense low when the unit is plugged in.
    regs_[0x6D] = static_cast<uint8_t>(0x68 | (options.tpu ? 0x00 : 0x80));
}

Machine::~Machine() = default;

void Machine::Attach(const Options& options, std::shared_ptr<Trace> trace) {
    options_.faults = options.faults;
    options_.trace = options.trace;
    trace_ = std::move(trace);
}

void Machine::Update() {}

uint8_t Machine::ReadRegister(uint8_t reg) {
    Update();
    switch (reg) {
    case 0x41:
        // Home sensor at position 0; nothing busy.
        return 0x08;
    default:
        return regs_[reg];
    }
}

void Machine::WriteRegister(uint8_t reg, uint8_t value) {
    Update();
    regs_[reg] = value;
}

void Machine::WriteUsbRegister(uint8_t index, uint8_t value) { usbRegs_[index] = value; }

void Machine::WritePort(uint8_t, const uint8_t*, uint32_t) {}

uint32_t Machine::ReadImage(uint8_t*, uint32_t) { return 0; }

}  // namespace xtr::sim
