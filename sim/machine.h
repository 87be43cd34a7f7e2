// The physical machine behind a virtual scanner: the controller ASIC's
// register file and memories, and the motor, lamps, analog front end and
// sensor they drive. One Machine per set of machine options lives for the
// whole process (a real scanner keeps its state while the host closes and
// reopens it); transports borrow it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/trace.h"
#include "sim/virtual_clock.h"

namespace xtr::sim {

class Machine {
public:
    explicit Machine(const Options& options);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Guards everything below. Lock order: machine mutex, then the clock's.
    std::mutex mutex;
    VirtualClock clock;

    // Called under `mutex` by a transport that opens the machine: the
    // faults and trace of this open.
    void Attach(const Options& options, std::shared_ptr<Trace> trace);
    Trace* trace() { return trace_.get(); }
    const Options& options() const { return options_; }

    // Register protocol, under `mutex`. Reads have the side effects of the
    // device (status bits computed from the physical state).
    uint8_t ReadRegister(uint8_t reg);
    void WriteRegister(uint8_t reg, uint8_t value);
    void WriteUsbRegister(uint8_t index, uint8_t value);
    // Bulk data to a memory port (0x28 or 0x3C).
    void WritePort(uint8_t port, const uint8_t* data, uint32_t count);
    // Image data: copies at most `count` ready bytes; returns the count.
    uint32_t ReadImage(uint8_t* data, uint32_t count);

    // Raw register value without side effects (tests, diagnostics).
    uint8_t Peek(uint8_t reg) const { return regs_[reg]; }

private:
    void Update();  // brings the physical state up to the clock's time

    Options options_;  // the machine options of the first open, then the faults of the latest
    std::shared_ptr<Trace> trace_;
    uint8_t regs_[256] = {};
    uint8_t usbRegs_[256] = {};
};

}  // namespace xtr::sim
