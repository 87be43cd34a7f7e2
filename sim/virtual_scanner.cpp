// The virtual scanner's transport: the USB protocol of the scanner (request
// values, bulk headers, port selection) in front of a Machine, with the
// modelled USB time of every transfer and the injected faults.
#include "sim/virtual_scanner.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sim/asic_registers.h"
#include "sim/machine.h"
#include "sim/options.h"
#include "sim/trace.h"

namespace xtr::sim {
namespace {

// Machines live for the whole process, keyed by their machine options, so a
// reopen finds the carriage, lamps and sticky bits where it left them. They
// are never destroyed: a reader thread may still hold one at process exit.
// Null with `error` set when a new machine's scene cannot be loaded.
Machine* FindMachine(const Options& options, std::string& error) {
    // Held for the whole function, scene loading included, so two threads that open the same new
    // key cannot build two machines for it; the second waits and finds the first one's. The
    // machine's own mutex is taken inside this one.
    static std::mutex registryMutex;
    // The map is on the heap as well, so no static destructor runs over it at process exit.
    static auto* registry = new std::map<std::string, Machine*>();
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = registry->find(options.machineKey);
    if (found != registry->end()) return found->second;
    auto machine = std::make_unique<Machine>(options);
    // On failure the unique_ptr frees the half-made machine and nothing is registered, so a later
    // open with the same key tries the scene again.
    if (!machine->LoadScene(error)) return nullptr;
    {
        // The unit as the last process that used it left it.
        std::lock_guard<std::mutex> machineLock(machine->mutex);
        machine->RestoreUnit();
    }
    // Ownership ends here: from now on the registry's plain pointer keeps the machine, and
    // transports hold mere references to it.
    Machine* m = machine.release();
    registry->emplace(options.machineKey, m);
    return m;
}

// Request codes of the control transfers. ControlWrite takes the bulk header, the register and the
// interface register; ControlRead takes the register read and the speed query. A code sent in the
// wrong direction is refused like an unknown one.
constexpr uint8_t kRequestBulkHeader = 0x82;
constexpr uint8_t kRequestRegister = 0x83;
constexpr uint8_t kRequestRead = 0x84;
constexpr uint8_t kRequestUsbRegister = 0x8C;
constexpr uint8_t kRequestSpeed = 0x8E;

bool IsPort(uint8_t reg) {
    return reg == asic::kPortMemory || reg == asic::kPortShading || reg == asic::kPortImage || reg == asic::kPort4E;
}

// One open connection to a machine. Each transfer holds the machine's mutex from start to end, so
// transfers of several threads or connections do not mix, and the private helpers rely on that
// lock being held. Bulk data needs an order of calls: select the port, send a header, then move
// the bytes. Selection, header and fault counters belong to the connection and start afresh with
// each open, while registers and carriage stay with the machine.
class VirtualTransport final : public platform::Transport {
public:
    VirtualTransport(Machine& machine, const Options& options, std::shared_ptr<Trace> trace)
        : machine_(machine), options_(options), trace_(std::move(trace)) {}
    ~VirtualTransport() override {
        // The next process meets the unit as this one leaves it.
        std::lock_guard<std::mutex> lock(machine_.mutex);
        machine_.SaveUnit();
    }

    bool GetDescriptor(platform::DeviceDescriptor& out) override {
        std::lock_guard<std::mutex> lock(machine_.mutex);
        // Charged as a control transfer in time below, but not counted as one for the ctl@N fault.
        if (!CountTransfer(false)) return false;
        out.vendorId = options_.vendorId;
        out.productId = options_.productId;
        out.release = options_.release;
        out.languageId = 0x0409;
        Spend(0, true);
        Line("descriptor %04x %04x %04x", out.vendorId, out.productId, out.release);
        return true;
    }

    bool ControlWrite(uint8_t request, uint8_t index, const uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(machine_.mutex);
        if (!CountTransfer(true)) return false;
        // Counting and time come before the checks, so a refused request still uses up a transfer
        // number and USB time; one that fails by an injected fault costs no time.
        Spend(0, true);
        if (length > 0 && !data) return Refuse("control-write without data");
        switch (request) {
        case kRequestRegister:
            // One byte selects the register that later register reads and bulk transfers refer to.
            // Two bytes are address and value, written at once, and leave the selection as it was.
            if (length == 1) {
                selected_ = data[0];
                Line("select %02x", selected_);
                return true;
            }
            if (length == 2) {
                WriteRegister(data[0], data[1]);
                return true;
            }
            return Refuse("register request of %u bytes", length);
        case kRequestBulkHeader:
            return Header(data, length);
        case kRequestUsbRegister:
            if (length != 1) return Refuse("interface request of %u bytes", length);
            machine_.WriteUsbRegister(index, data[0]);
            Line("iface %02x %02x", index, data[0]);
            return true;
        default:
            return Refuse("control-write request %02x", request);
        }
    }

    bool ControlRead(uint8_t request, uint8_t index, uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(machine_.mutex);
        if (!CountTransfer(true)) return false;
        Spend(0, true);
        (void)index;
        if (length != 1 || !data) return Refuse("control-read of %u bytes", length);
        switch (request) {
        case kRequestRead:
            // Of the four ports this leaves kPort4E as the one that cannot be read; the other
            // three go to the machine like ordinary registers.
            if (IsPort(selected_) && selected_ != asic::kPortImage && selected_ != asic::kPortMemory &&
                selected_ != asic::kPortShading) {
                return Refuse("read of port %02x", selected_);
            }
            data[0] = machine_.ReadRegister(selected_);
            Line("read %02x %02x", selected_, data[0]);
            return true;
        case kRequestSpeed:
            // Bit 3 set: the device runs at full speed.
            data[0] = options_.usb == 1 ? 0x08 : 0x00;
            Line("speed %02x", data[0]);
            return true;
        default:
            return Refuse("control-read request %02x", request);
        }
    }

    bool BulkWrite(const uint8_t* data, uint32_t count, uint32_t* written) override {
        std::lock_guard<std::mutex> lock(machine_.mutex);
        if (written) *written = 0;
        if (!CountTransfer(false)) return false;
        // Both fault counts run before the header is looked at, so a chunk failed by bulk@N leaves
        // its header pending and can be sent again without a new one.
        if (!CountBulk(false)) return false;
        // Every bulk-out chunk is announced by its own header.
        if (!headerPending_ || headerDirection_ != 1) return Refuse("bulk-out without header");
        // Used up before the port and buffer checks: after a refusal below, the caller must send a
        // new header.
        headerPending_ = false;
        if (selected_ != asic::kPortMemory && selected_ != asic::kPortShading) return Refuse("bulk-out to unselected port");
        if (count > 0 && !data) return Refuse("bulk-out without data");
        Spend(count, false);
        machine_.WritePort(selected_, data, count);
        Line("bulk-out %02x %u", selected_, count);
        if (written) *written = count;
        return true;
    }

    // A short or empty read is a success, and the caller must look at *read. With a header of
    // 100000 bytes and chunks of 65536, the first call asks the machine for 65536, the second for
    // the remaining 34464, and a third is refused for want of a header.
    bool BulkRead(uint8_t* data, uint32_t count, uint32_t* read) override {
        std::lock_guard<std::mutex> lock(machine_.mutex);
        if (read) *read = 0;
        if (!CountTransfer(false)) return false;
        if (!CountBulk(true)) return false;
        // A read header announces the whole transfer; the chunks that
        // follow draw on it until it is used up.
        if (!headerPending_ || headerDirection_ != 0) return Refuse("bulk-in without header");
        if (selected_ != asic::kPortImage) return Refuse("bulk-in from unselected port");
        if (count > 0 && !data) return Refuse("bulk-in without buffer");
        uint32_t n = 0;
        if (!zeroReads_) {
            const uint32_t wanted = count < headerRemaining_ ? count : headerRemaining_;
            n = machine_.ReadImage(data, wanted);
        }
        // Only delivered bytes are taken off, so when the machine has less ready than wanted, or a
        // zero fault is in force, the header stays open and the caller can read again.
        headerRemaining_ -= n;
        if (headerRemaining_ == 0) headerPending_ = false;
        // Charged after the read because the cost depends on the bytes actually delivered; an
        // empty read adds no time.
        Spend(n, false);
        Line("bulk-in 45 %u", n);
        if (read) *read = n;
        return true;
    }

    // The pointer outlives this transport, since the machine does. Sleeps on this clock move the
    // same time that transfers spend.
    platform::Clock* DeviceClock() override { return &machine_.clock; }

private:
#if defined(__GNUC__)
    // The arguments count from the implicit this, so the format is the second and the values start
    // at the third.
    __attribute__((format(printf, 2, 3)))
#endif
    bool Refuse(const char* format, ...) {
        // Longer messages are cut to 159 characters. The result is false in every case, so callers
        // can refuse and return in one statement.
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Line("refuse %s", text);
        return false;
    }

    template <typename... Args>
    void Line(const char* format, Args... args) {
        if (trace_) trace_->Line(format, args...);
    }

    // Modelled USB time: a control transfer costs about 0.125 ms at high
    // speed and 1 ms at full speed; bulk data moves at 40 MB/s or 1 MB/s.
    void Spend(uint32_t bytes, bool control) {
        // For 65536 bulk bytes this gives 65536 us at full speed and 1638 us at high speed. The
        // division rounds down, so fewer than 40 bytes cost nothing at high speed. The byte count
        // is ignored for control transfers.
        uint64_t us = 0;
        if (control) us = options_.usb == 1 ? 1000 : 125;
        else us = options_.usb == 1 ? bytes : bytes / 40;
        machine_.clock.Spend(us);
    }

    // Counts a transfer for the unplug@N and ctl@N faults; false when it fails.
    bool CountTransfer(bool control) {
        // An unplug lasts: from transfer N on, every transfer of this connection fails. A ctl
        // fault strikes once: with ctl@3 the third control transfer fails and the fourth goes
        // through.
        ++transfers_;
        if (control) ++controls_;
        for (const Fault& f : options_.faults) {
            if (f.kind == FaultKind::Unplug && transfers_ >= f.argument) {
                Line("fail unplug %u", transfers_);
                return false;
            }
            if (control && f.kind == FaultKind::Control && controls_ == f.argument) {
                Line("fail ctl %u", controls_);
                return false;
            }
        }
        return true;
    }

    // Runs after CountTransfer, so a transfer lost to an unplug is not counted here. bulk@N counts
    // both directions and fails one transfer; zero@N counts reads alone and, from the Nth on, lets
    // them succeed with no data. The flag also keeps its trace line from repeating.
    bool CountBulk(bool isRead) {
        ++bulks_;
        if (isRead) ++bulkReads_;
        for (const Fault& f : options_.faults) {
            if (f.kind == FaultKind::Bulk && bulks_ == f.argument) {
                Line("fail bulk %u", bulks_);
                return false;
            }
            if (isRead && f.kind == FaultKind::Zero && bulkReads_ >= f.argument && !zeroReads_) {
                Line("fail zero %u", bulkReads_);
                zeroReads_ = true;
            }
        }
        return true;
    }

    bool Header(const uint8_t* data, uint32_t length) {
        if (length != 8) return Refuse("bulk header of %u bytes", length);
        if (data[0] > 1 || data[1] != 0 || data[2] != 0x82 || data[3] != 0)
            return Refuse("bulk header %02x %02x %02x %02x", data[0], data[1], data[2], data[3]);
        // Direction 0 is a read, 1 a write, and the length is little-endian: 00 00 82 00 00 00 01
        // 00 announces a read of 65536 bytes. A new header replaces one still pending.
        headerDirection_ = data[0];
        headerRemaining_ = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                           static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
        headerPending_ = true;
        Line("header %u %u", headerDirection_, headerRemaining_);
        return true;
    }

    void WriteRegister(uint8_t reg, uint8_t value) {
        // Traced before the machine acts, so that anything it traces in response follows its
        // cause.
        Line("write %02x %02x", reg, value);
        machine_.WriteRegister(reg, value);
    }

    Machine& machine_;
    Options options_;
    std::shared_ptr<Trace> trace_;
    uint8_t selected_ = 0;
    bool headerPending_ = false;
    uint8_t headerDirection_ = 0;
    // Bytes the current read header still allows; BulkRead counts it down.
    uint32_t headerRemaining_ = 0;
    uint32_t transfers_ = 0;
    uint32_t controls_ = 0;
    uint32_t bulks_ = 0;
    uint32_t bulkReads_ = 0;
    bool zeroReads_ = false;
};

}  // namespace

std::unique_ptr<platform::Transport> OpenVirtualScanner(const char* options) {
    Options parsed;
    std::string error;
    // The result is checked only after the trace is opened, so that a bad option can be reported
    // there. A trace that cannot be opened is dropped and the open goes on without it.
    const bool ok = ParseOptions(options, parsed, error);
    std::shared_ptr<Trace> trace;
    if (!parsed.trace.empty()) {
        trace = std::make_shared<Trace>();
        if (!trace->Open(parsed.trace)) trace.reset();
    }
    if (!ok) {
        if (trace) trace->Line("open failed: %s", error.c_str());
        return nullptr;
    }
    Machine* machine = FindMachine(parsed, error);
    if (!machine) {
        if (trace) trace->Line("open failed: %s", error.c_str());
        return nullptr;
    }
    {
        // The machine may already be in use by another connection, so it takes this open's options
        // and trace under its lock.
        std::lock_guard<std::mutex> lock(machine->mutex);
        machine->Attach(parsed, trace);
    }
    return std::make_unique<VirtualTransport>(*machine, parsed, std::move(trace));
}

}  // namespace xtr::sim
