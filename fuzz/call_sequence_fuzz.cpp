// libFuzzer target: random sequences of calls over the 25 exports with
// random arguments against the virtual scanner, at most one scan per input.
//
// Input: a list of calls, each one byte naming the export (modulo 25)
// followed by the argument bytes it takes (ScanParameter records, lamp and
// calibration bytes, lengths, steps, a device path choice, ...); a short
// call at the end takes zeros.
//
// One session serves every input, as in scan_parameters_fuzz: the virtual
// scanner is opened, initialized and calibrated once (LLVMFuzzerInitialize)
// in a private TMPDIR; every input starts from an open scanner with no scan
// running and ends with StopScanEx (and a reopen when the input closed the
// scanner or a stop failed).
//
// Costly calls are bounded: at most one StartScanEx, one calibration that
// runs passes (not the full reflective one, which waits 10 s for the lamp)
// and one lamp warm-up of up to 400 SetLamp calls per input; MoveCarriage1
// moves at most 20000 steps.
//
// After every call the target checks that nothing answered success while
// doing nothing:
//   - StartScanEx answered 1: a scan runs now (a session with its reader),
//     none ran before, the scan's request was accepted, lastStatus is 0;
//   - ReadScan of whole lines answered 1: a scan was running;
//   - SetScanParameter answered 1: the request counts as accepted;
//   - DoCalibration answered 1 while a scan ran: never (and it is refused
//     with its own status);
//   - MoveCarriage1 or LampControl1 answered 1 while a scan ran: never;
//   - any export that stores its status and answered 1 (StartScanEx,
//     SetScanParameter, ReadScan, StopScanEx) left lastStatus 0;
//   - GetTPUMode answered 1 without an open scanner: never.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "engine/scanner.h"
#include "platform/clock.h"
#include "xtrb5152.h"

namespace {

constexpr int kExports = 25;
constexpr uint32_t kMaxReadBytes = 256u << 10;
constexpr int32_t kMaxSteps = 20000;
const char* const kDevice = "sim:noise=0,warm=1";

uint16_t Status() {
    uint16_t s = 0;
    GetScannerStatus(0, &s);
    return s;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "call_sequence_fuzz: %s (status 0x%04X)\n", what, Status());
    std::abort();
}

// The input read as a stream of bytes; zeros past its end.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    void Take(void* out, size_t n) {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i) o[i] = U8();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

bool ScanRunning() { return xtr::api::TheScanner().Session() != nullptr; }
bool Found() { return xtr::api::Globals().foundFlag == 1; }

bool Open() {
    if (!FindScannerEx(0, kDevice)) {
        TerminateScanner(0);
        return false;
    }
    (void)InitializeScanner(0);
    return true;
}

// Warms lamp 1 and calibrates what most scans use, once per run.
void CalibrateAhead() {
    for (int pass = 0; pass < 400 && !SetLamp(0, 1); ++pass) {
        const uint16_t code = Status();
        if (!XtrStatusCallSetLampAgain(code) && code != XTR_STATUS_MOTOR_RUNNING) return;
        if (code == XTR_STATUS_MOTOR_RUNNING) xtr::platform::SleepMs(100);
    }
    ScanParameter p{};
    p.xResolution = p.yResolution = 600;
    p.width = p.length = 480;
    p.bitsPerPixel = 24;
    if (SetScanParameter(0, &p)) (void)DoCalibration(0, 0, 3, 0);
}

std::vector<uint16_t>& Curve() {
    static std::vector<uint16_t> curve(65536);
    return curve;
}

// A curve of a kind: identity, inverted, a step at `level`.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
const uint16_t* CurveOf(uint8_t kind, uint8_t level) {
    static uint8_t loaded = 0xFF, loadedLevel = 0;
    kind %= 3;
    if (kind == loaded && (kind != 2 || level == loadedLevel)) return Curve().data();
    std::vector<uint16_t>& c = Curve();
    for (uint32_t i = 0; i < c.size(); ++i) {
        c[i] = kind == 0 ? static_cast<uint16_t>(i)
               : kind == 1 ? static_cast<uint16_t>(0xFFFF - i)
                           : (i >= (uint32_t{level} << 8) ? 0xFFFF : 0);
    }
    loaded = kind;
    loadedLevel = level;
    return c.data();
}

// Per-input limits and what the input did.
struct Budget {
    bool started = false;     // StartScanEx answered 1 once
    bool calibrated = false;  // a calibration with passes ran
    bool warmed = false;      // a warm-up loop ran
};

void ExpectStatusZero(XTR_BOOL ok, const char* what) {
    if (ok && Status() != 0) Fail(what);
}

void Call(uint8_t which, Bytes& in, Budget& budget) {
    switch (which % kExports) {
        case 0: {  // DoCalibration
            const uint8_t type = in.U8() % 5, kind = in.U8() % 5;
            const bool passes = (kind == 2 || kind == 3) && type <= 3;
            // The full reflective calibration (type 0, kind 2) waits 10 s of
            // real time for the lamp before its first pass: longer than an
            // input may take. Its passes are those of kind 3 at 1200, 2400
            // and 4800 dpi.
            if (passes && (budget.calibrated || (type == 0 && kind == 2))) return;
            const bool running = ScanRunning();
            const XTR_BOOL ok = DoCalibration(0, type, kind, 0);
            if (passes) budget.calibrated = true;
            if (ok && running) Fail("DoCalibration answered 1 during a scan");
            if (!ok && running && Status() != XTR_STATUS_CALIBRATE_DURING_SCAN) Fail("DoCalibration during a scan: wrong status");
            return;
        }
        case 1: {  // FindScannerEx
            static const char* const paths[] = {kDevice, "", "nowhere", "sim:fail=dark,warm=1", "usb:0000:0000"};
            const uint8_t choice = in.U8();
            (void)FindScannerEx(0, choice == 0xFF ? nullptr : paths[choice % 5]);
            return;
        }
        case 2: {  // GetADFMode
            uint8_t mode = 0xEE;
            if (GetADFMode(0, &mode) && mode != 0) Fail("GetADFMode");
            return;
        }
        case 3: {  // GetAGData
            XtrAgData record{};
            (void)GetAGData(0, &record);
            return;
        }
        case 4: {  // GetCalibrationStatus
            uint8_t state = 0xEE;
            if (GetCalibrationStatus(0, &state) && state != 0 && state != 2) Fail("GetCalibrationStatus: state");
            return;
        }
        case 5: {  // GetDataStatus
            XtrDataStatus record{};
            (void)GetDataStatus(0, &record);
            return;
        }
        case 6: {  // GetScannerAbilitySize
            uint16_t size = 0;
            (void)GetScannerAbilitySize(0, &size);
            return;
        }
        case 7: {  // GetScannerAbilityXp
            uint16_t size = 0;
            if (!GetScannerAbilitySize(0, &size)) return;
            std::vector<uint8_t> list(size);
            (void)GetScannerAbilityXp(0, list.data());
            return;
        }
        case 8: {  // GetScannerStatus
            uint16_t s = 0;
            (void)GetScannerStatus(0, &s);
            return;
        }
        case 9: {  // GetTPUMode
            const bool found = Found();
            uint8_t attached = 0xEE;
            if (GetTPUMode(0, &attached) && !found) Fail("GetTPUMode answered 1 without a scanner");
            return;
        }
        case 10: {  // GetVeskoAPIVersion
            uint32_t version = 1;
            if (GetVeskoAPIVersion(0, &version) && version != 0) Fail("GetVeskoAPIVersion");
            return;
        }
        case 11: {  // InitialButton
            XtrButtonCapability record{};
            (void)InitialButton(0, &record);
            return;
        }
        case 12:  // InitializeScanner
            (void)InitializeScanner(0);
            return;
        case 13: {  // LampControl1
            const uint8_t lamp = in.U8();
            const uint32_t on = in.U8() % 3;
            const bool running = ScanRunning();
            if (LampControl1(lamp, 0, 0, on) && running) Fail("LampControl1 answered 1 during a scan");
            return;
        }
        case 14: {  // MoveCarriage1
            const int32_t steps = static_cast<int32_t>(static_cast<int16_t>(in.U16())) % kMaxSteps;
            const bool running = ScanRunning();
            if (MoveCarriage1(steps) && running) Fail("MoveCarriage1 answered 1 during a scan");
            return;
        }
        case 15: {  // ReadPushButton
            XtrButtonRecord record{};
            (void)ReadPushButton(0, &record);
            return;
        }
        case 16: {  // ReadScan
            const uint32_t lines = 1u + in.U8() % 16;
            const bool odd = (in.U8() & 1) != 0;  // a length that is not whole lines
            const uint32_t lineSize = xtr::api::Globals().lineSize;
            const uint64_t length = uint64_t{lineSize} * lines + (odd ? 1 : 0);
            if (length == 0 || length > kMaxReadBytes) return;
            std::vector<uint8_t> buffer(static_cast<size_t>(length));
            const bool running = ScanRunning();
            const XTR_BOOL ok = ReadScan(0, 0, buffer.data(), static_cast<uint32_t>(length));
            if (ok && !running && lineSize > 0) Fail("ReadScan of whole lines answered 1 without a scan");
            ExpectStatusZero(ok, "ReadScan answered 1 with a status");
            return;
        }
        case 17: {  // SetAGData
            uint8_t record[44];
            in.Take(record, sizeof record);
            (void)SetAGData(0, reinterpret_cast<const XtrAgData*>(record));
            return;
        }
        case 18: {  // SetGamma
            const uint8_t kind = in.U8(), level = in.U8(), selector = in.U8();
            (void)SetGamma(0, CurveOf(kind, level), selector, 0);
            return;
        }
        case 19: {  // SetLamp
            static const uint8_t lamps[] = {0, 1, 4, 8, 0xFF, 2};
            const uint8_t lamp = lamps[in.U8() % 6];
            const bool warm = (in.U8() & 1) != 0 && !budget.warmed;
            XTR_BOOL ok = SetLamp(0, lamp);
            for (int pass = 0; warm && !ok && pass < 400 && XtrStatusCallSetLampAgain(Status()); ++pass) ok = SetLamp(0, lamp);
            if (warm) budget.warmed = true;
            return;
        }
        case 20: {  // SetScanParameter
            ScanParameter p{};
            in.Take(&p, sizeof p);
            const bool running = ScanRunning();
            const XTR_BOOL ok = SetScanParameter(0, &p);
            if (ok && running) Fail("SetScanParameter answered 1 during a scan");
            if (ok && xtr::api::Globals().parametersAccepted != 1) Fail("SetScanParameter answered 1, nothing accepted");
            ExpectStatusZero(ok, "SetScanParameter answered 1 with a status");
            return;
        }
        case 21: {  // StartScanEx
            if (budget.started) return;
            const bool running = ScanRunning();
            const bool accepted = xtr::api::Globals().parametersAccepted == 1;
            const XTR_BOOL ok = StartScanEx(0, 0);
            if (!ok) return;
            budget.started = true;
            if (running) Fail("StartScanEx answered 1 while a scan ran");
            if (!accepted) Fail("StartScanEx answered 1 without accepted parameters");
            if (!ScanRunning() || !xtr::api::TheScanner().Session()->HasReader()) Fail("StartScanEx answered 1, no scan runs");
            ExpectStatusZero(ok, "StartScanEx answered 1 with a status");
            return;
        }
        case 22:  // StopScanEx
            ExpectStatusZero(StopScanEx(0, 0), "StopScanEx answered 1 with a status");
            if (ScanRunning()) Fail("a scan still runs after StopScanEx");
            return;
        case 23:  // TerminateScanner
            (void)TerminateScanner(0);
            if (ScanRunning() || Found()) Fail("TerminateScanner left a scan or the scanner open");
            return;
        default: {  // TestScanner
            const uint8_t code = in.U8(), selector = in.U8(), useValue = in.U8(), value = in.U8();
            // Codes 0 and 4 program a feed or move the carriage: only when no
            // scan runs would they be sensible, and a scan shows what they did.
            (void)TestScanner(0, code % 40, selector, useValue, value);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtr-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) setenv("TMPDIR", pattern.c_str(), 1);
    if (Open()) CalibrateAhead();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Found() && !Open()) return 0;
    Bytes in(data, size);
    Budget budget;
    for (int calls = 0; in.More() && calls < 64; ++calls) Call(in.U8(), in, budget);
    // Back to an open scanner with no scan running for the next input.
    if (!StopScanEx(0, 0) || ScanRunning()) TerminateScanner(0);
    return 0;
}
