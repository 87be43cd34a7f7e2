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

#include "sim/afe.h"
#include "sim/asic_pipeline.h"
#include "sim/lamps.h"
#include "sim/motor.h"
#include "sim/options.h"
#include "sim/sensor.h"
#include "sim/trace.h"
#include "sim/unit_state.h"
#include "sim/virtual_clock.h"

namespace xtr::sim {

class Scene;

// ASIC memory: 64 Ki 16-bit words (motor tables at 0x4000 + (n - 1) * 0x800,
// gamma tables at 0x000, 0x100, 0x200).
constexpr uint32_t kAsicMemoryWords = 0x10000;
// Shading memory in bytes (24-bit byte address).
constexpr uint32_t kShadingMemoryBytes = 0x100000;
// The device's image-data buffer; a scan pauses while it is full.
constexpr uint32_t kDataBufferBytes = 4u << 20;

class Machine {
public:
    explicit Machine(const Options& options);
    // False when the scene of the options cannot be loaded; `error` says why.
    [[nodiscard]] bool LoadScene(std::string& error);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Guards everything below. Lock order: machine mutex, then the clock's.
    std::mutex mutex;
    VirtualClock clock;

    // Called under `mutex` by a transport that opens the machine: the
    // faults and trace of this open.
    void Attach(const Options& options, std::shared_ptr<Trace> trace);
    const Options& options() const { return options_; }

    // Register protocol, under `mutex`. Reads have the side effects of the
    // device (status bits computed from the physical state).
    uint8_t ReadRegister(uint8_t reg);
    void WriteRegister(uint8_t reg, uint8_t value);
    void WriteUsbRegister(uint8_t index, uint8_t value);
    // Bulk data to a memory port (0x28 or 0x3C).
    void WritePort(uint8_t port, const uint8_t* data, uint32_t count);
    // Image data: waits in virtual time (up to a pipe time-out) for bytes
    // and copies at most `count` of them; returns the count.
    uint32_t ReadImage(uint8_t* data, uint32_t count);

    // The state that outlives the host process (unit_state.h): written when
    // a transport closes, read by a new machine of the same options in the
    // next process. Under `mutex`.
    void SaveUnit();
    void RestoreUnit();

    // Raw register value without side effects (tests, diagnostics).
    uint8_t Peek(uint8_t reg) const { return regs_[reg]; }
    int64_t CarriageUnits() { return motor_.PositionUnits(clock.NowUs()); }

private:
    void Update();  // brings the physical state up to the clock's time
    uint8_t Status(uint64_t now);
    void StartCommand(uint64_t now);
    void StartMove(uint64_t now);
    void StartScan(uint64_t now);
    void ProduceLines(uint64_t now);
    void EndScan(uint64_t now);
    void UpdateLamps(uint64_t now);
    void CheckLampTimer(uint64_t now);
    uint8_t ButtonLines(uint64_t now) const;
    // Clock of the ASIC in MHz, from the interface's clock byte.
    double ClockMHz() const;
    // Duration of one motor microstep for `period`, in 1/100 us.
    uint64_t StepClocks(uint16_t period) const;  // system clocks of one table period
    uint32_t StepUs100(uint16_t period) const;
    // A 24-bit value held high byte first in `reg`, `reg` + 1, `reg` + 2.
    uint32_t Register24(uint8_t reg) const;
    uint16_t TableEntry(int table, uint32_t index) const;
    bool Fault(FaultKind kind) const { return options_.HasFault(kind); }
    void Event(const char* text);
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void EventF(const char* format, ...);

    Options options_;  // the machine options of the first open, the faults of the latest
    std::shared_ptr<Trace> trace_;
    uint8_t regs_[256] = {};
    uint8_t usbRegs_[256] = {};
    Afe afe_;
    Motor motor_;
    Lamp lamps_[kLampCount];
    std::vector<uint16_t> asicMemory_;
    std::vector<uint8_t> shadingMemory_;
    uint32_t memoryPointer_ = 0;   // word address of the next ASIC memory write
    uint32_t shadingPointer_ = 0;  // byte address of the next shading write
    uint64_t lampTimerArmUs_ = 0;  // when the lamp-off timer last started counting
    bool lampTimerFired_ = false;
    uint64_t scanCount_ = 0;       // seeds each scan's noise differently

    // The running scan.
    struct Scan {
        bool active = false;
        bool moving = false;       // the carriage advances one pitch per line
        uint32_t lines = 0;        // lines to produce
        uint32_t produced = 0;
        uint64_t nextLineUs = 0;   // when the next line is taken
        uint64_t linePeriodUs100 = 0;
        bool paused = false;       // the data buffer was full
        double firstLineQ = 0;     // carriage position of line 0, quarter units
        double pitchQ = 0;         // carriage advance per line, quarter units
        uint32_t lineBytes = 0;
    } scan_;
    // Image data waiting for the host: a ring of kDataBufferBytes.
    std::vector<uint8_t> ring_;
    uint32_t ringHead_ = 0;        // first byte waiting
    uint32_t ringSize_ = 0;        // bytes waiting
    std::vector<uint8_t> lineScratch_;
    AsicPipeline pipeline_;
    Sensor sensor_;
    std::unique_ptr<Scene> scene_;
};

}  // namespace xtr::sim
