// libFuzzer target: scan parameters and gamma curves driven through the
// exports against the virtual scanner, then the scan itself when it is small
// enough, read in blocks the input chooses, with a second StartScanEx, reads
// past the end and early stops mixed in.
//
// One session serves every input: the virtual scanner is opened and
// initialized once (LLVMFuzzerInitialize), calibration files are made the
// first time a source and resolution needs one and stay in this run's
// private directory. Between inputs the session is put back to the same
// state (no scan running, carriage parked by StopScanEx, no direct-scan
// latch, identity gamma on the channels the input does not set); an input
// whose scan fails is followed by a full reopen, so a broken device never
// carries over into the next input. Gamma calls that would repeat what the
// channels already hold are left out (see LoadGamma): converting a curve is
// SetGamma's cost, and an input with the curve of the input before (or
// identity after identity) needs none.
//
// Input layout:
//   0..21   the ScanParameter record as a front end passes it
//   22      lamp (index into 1, 4, 8)
//   23      gamma curve: 0 identity, 1 step at byte 24, 2 inverted, 3 the
//           input's remaining bytes as a repeating pattern
//   24      step threshold (high byte of the 16-bit sample)
//   25      lines per ReadScan (1..32)
//   26      bit 0: a second StartScanEx during the scan; bit 1: read the
//           whole scan and then past its end; bit 2: stop after the first
//           block; bit 3: a SetGamma channel byte from byte 27
//   27      SetGamma channel byte
//   28..    curve pattern
//
// Besides the sanitizers, the target checks what must hold whatever the
// input: a second StartScanEx during a scan is refused, a read past the end
// of a scan fails with 0x9B82 and never answers success, and an accepted
// 75-dpi window still covers the request after its rounding.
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

// Which scans are run, not only parameterised: a small one, or a short one
// of wide lines up to 1 MiB. The library's reader thread reads a whole scan
// ahead into its ring whatever the caller takes, so a long scan of which a
// few lines are read still has every line drawn by the virtual scanner:
// four times the cost of an average input for no path a small scan misses.
constexpr uint64_t kSmallScanBytes = 64u << 10;
constexpr uint64_t kMaxScanBytes = 1u << 20;
// A scan reads at most this many lines unless the input asks for the whole
// scan (byte 26 bit 1), which it gets only when the scan is this short: a
// few lines prove the parameters work, and the end of the scan is reached
// by short scans.
constexpr uint32_t kLinesRead = 8;
constexpr uint32_t kWholeScanLines = 64;

uint16_t Status() {
    uint16_t s = 0;
    GetScannerStatus(0, &s);
    return s;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "scan_parameters_fuzz: %s (status 0x%04X)\n", what, Status());
    std::abort();
}

// The gamma calls of the last input, as a key (see LoadGamma); empty when
// unknown (after a bring-up, which presets the tables).
std::string loadedGamma;
const std::string kIdentityCurve = "identity";

void ForgetGamma() { loadedGamma.clear(); }

bool open = false;
uint8_t litLamp = 0;  // the lamp the last successful SetLamp lit

bool Open() {
    litLamp = 0;
    ForgetGamma();
    if (!FindScannerEx(0, "sim:noise=0,warm=1") || !InitializeScanner(0)) {
        TerminateScanner(0);
        return false;
    }
    open = true;
    return true;
}

void Reset() {
    StopScanEx(0, 0);
    TerminateScanner(0);
    open = false;
    litLamp = 0;
    ForgetGamma();
}

// The session brought to a lit lamp of the input's choice; false when that
// fails (the next input tries again).
bool Ready(uint8_t lamp) {
    if (!open && !Open()) return false;
    if (lamp == litLamp) return true;
    for (int pass = 0; pass < 400; ++pass) {
        if (SetLamp(0, lamp)) {
            litLamp = lamp;
            return true;
        }
        const uint16_t code = Status();
        // A refused lamp is an outcome too; only warming is waited out.
        if (!XtrStatusCallSetLampAgain(code) && code != XTR_STATUS_MOTOR_RUNNING) break;
        if (code == XTR_STATUS_MOTOR_RUNNING) xtr::platform::SleepMs(100);
    }
    litLamp = 0;
    return true;
}

// What a front end does after SetScanParameter when the scan's calibration
// file is missing: the reflective calibration (kind 3 at the parameter's
// resolution, then the full one when that is not the file the scan uses);
// film and infrared their own kinds.
bool EnsureCalibrated(uint8_t lamp) {
    uint8_t state = 0xEE;
    if (!GetCalibrationStatus(0, &state)) return false;
    if (state == 0) return true;
    const uint8_t type = lamp == 4 ? 1 : lamp == 8 ? 2 : 0;
    if (!DoCalibration(0, type, lamp == 1 ? 3 : 2, 0)) return false;
    if (!GetCalibrationStatus(0, &state)) return false;
    return state == 0 || lamp != 1 || DoCalibration(0, 0, 2, 0);
}

std::vector<uint16_t>& Curve() {
    static std::vector<uint16_t> curve(65536);
    return curve;
}

std::vector<uint16_t>& Identity() {
    static std::vector<uint16_t> identity = [] {
        std::vector<uint16_t> v(65536);
        for (uint32_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(i);
        return v;
    }();
    return identity;
}

// The curve of a kind as 65,536 samples. Not traced for coverage: its
// compares run over the samples, the same for every input of a kind.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void FillCurve(uint8_t curveKind, uint16_t threshold, const uint8_t* pattern, size_t patternSize) {
    std::vector<uint16_t>& curve = Curve();
    for (uint32_t i = 0; i < curve.size(); ++i) {
        switch (curveKind) {
            case 1: curve[i] = i >= threshold ? 0xFFFF : 0; break;
            case 2: curve[i] = static_cast<uint16_t>(0xFFFF - i); break;
            default:
                curve[i] = static_cast<uint16_t>(pattern[(2 * i) % patternSize] | pattern[(2 * i + 1) % patternSize] << 8);
        }
    }
}

// Sets the input's curve on the channels its selector names (0 all, 1-3
// one; other selectors change nothing) and identity on the others. Each
// input's gamma calls leave the same tables and flags whatever was loaded
// before (identity on every channel first unless the selector is 0; a curve
// the ASIC cannot take leaves the 8-bit tables of the call before it, and
// repeating the call keeps them), so calls identical to the last input's are
// left out, and identity is not loaded again when every channel holds it.
void LoadGamma(uint8_t curveKind, uint16_t threshold, uint8_t selector, const uint8_t* pattern,
               size_t patternSize) {
    std::string name;
    switch (curveKind) {
        case 0: name = kIdentityCurve; break;
        case 1: name = "step " + std::to_string(threshold); break;
        case 2: name = "inverted"; break;
        default:
            name = patternSize >= 2 ? "pattern " + std::string(reinterpret_cast<const char*>(pattern), patternSize)
                                    : kIdentityCurve;
    }
    const std::string key =
        name == kIdentityCurve || selector > 3 ? kIdentityCurve : name + " on " + std::to_string(selector);
    // Another selector changes nothing, whatever the curve: made every time
    // (with identity), it costs nothing.
    if (selector > 3) (void)SetGamma(0, Identity().data(), selector, 0);
    if (key == loadedGamma) return;
    const uint16_t* table = Identity().data();
    if (name != kIdentityCurve) {
        FillCurve(curveKind, threshold, pattern, patternSize);
        table = Curve().data();
    }
    // Channels the input leaves alone start from identity, not from an
    // earlier input's curve.
    if (selector != 0 && loadedGamma != kIdentityCurve) {
        (void)SetGamma(0, Identity().data(), 0, 0);
        loadedGamma = kIdentityCurve;
    }
    if (key != loadedGamma) (void)SetGamma(0, table, selector, 0);
    loadedGamma = key;
}

// A 75-dpi request is scanned at 100 dpi over a window rounded to whole
// four-pixel groups of 100-dpi pixels (48 units each): an accepted request
// must still cover what was asked, short of at most one 100-dpi pixel.
void CheckRoundedWindow(const ScanParameter& p) {
    if (p.xResolution != 75 || p.yResolution != 75) return;
    const ScanParameter& applied = xtr::api::Globals().currentParameter;
    if (applied.width + 48u <= p.width || applied.length + 48u <= p.length) {
        Fail("75-dpi window rounded below the request");
    }
}

// The calibrations most scans use, made before the first input so that no
// input pays for them (a full reflective calibration takes seconds under
// the sanitizers): reflective at 600 dpi and the full set (1200, 2400,
// 4800 dpi), film and infrared. Resolutions between them are calibrated the
// first time an input asks for one.
void CalibrateAhead() {
    ScanParameter p{};
    p.xResolution = p.yResolution = 600;
    p.width = p.length = 480;
    p.bitsPerPixel = 24;
    if (Ready(1) && SetScanParameter(0, &p)) {
        (void)DoCalibration(0, 0, 3, 0);
        (void)DoCalibration(0, 0, 2, 0);
    }
    if (Ready(4)) (void)DoCalibration(0, 1, 2, 0);
    if (Ready(8)) (void)DoCalibration(0, 2, 2, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's private directory (shared block, calibration files) in a
    // directory of this run's own.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtr-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) setenv("TMPDIR", pattern.c_str(), 1);
    if (Open()) CalibrateAhead();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 27) return 0;
    ScanParameter p{};
    std::memcpy(&p, data, sizeof p);
    static const uint8_t kLamps[] = {1, 4, 8};
    const uint8_t lamp = kLamps[data[22] % 3];
    const uint8_t curveKind = data[23] % 4;
    const uint16_t threshold = static_cast<uint16_t>(data[24] << 8);
    const uint32_t block = 1u + data[25] % 32;
    const uint8_t ops = data[26];
    const uint8_t channel = (ops & 8) && size > 27 ? data[27] : 0;
    const uint8_t* pattern = size > 28 ? data + 28 : nullptr;
    const size_t patternSize = size > 28 ? size - 28 : 0;

    if (!Ready(lamp)) return 0;
    // A direct scan, once asked for, skips the window checks for the rest of
    // the session; each input starts without it, as a fresh session would.
    xtr::api::TheScanner().ClearDirectScan();
    if (!SetScanParameter(0, &p)) return 0;
    CheckRoundedWindow(p);

    LoadGamma(curveKind, threshold, channel, pattern, patternSize);
    XtrDataStatus status{};
    GetDataStatus(0, &status);
    const uint64_t bytes = uint64_t{status.lineSize} * status.lines;
    if (status.lineSize == 0 || status.lines == 0 || bytes > kMaxScanBytes) return 0;
    if (bytes > kSmallScanBytes && status.lines > kLinesRead) return 0;
    // Without a calibration file a user scan does not start; a refused
    // calibration is an outcome too, and StartScanEx then answers so.
    (void)EnsureCalibrated(lamp);

    if (!StartScanEx(0, 0)) {
        // A refused start leaves the session as it was after StopScanEx.
        if (!StopScanEx(0, 0)) Reset();
        return 0;
    }
    const bool whole = (ops & 2) && status.lines <= kWholeScanLines;
    const uint32_t toRead = whole ? status.lines : std::min(status.lines, kLinesRead);
    std::vector<uint8_t> buffer(static_cast<size_t>(status.lineSize) * block);
    bool failed = false;
    for (uint32_t done = 0; done < toRead && !failed;) {
        const uint32_t n = std::min(block, status.lines - done);
        if (!ReadScan(0, 0, buffer.data(), n * status.lineSize)) failed = true;
        done += n;
        if (!failed && done == n && (ops & 1) && StartScanEx(0, 0)) Fail("second StartScanEx during a scan accepted");
        if (ops & 4) break;
    }
    if (!failed && whole && !(ops & 4)) {
        // Past the request's last line a read fails, also at 75 dpi, whose
        // rounded window may hold up to three lines more than the request.
        if (ReadScan(0, 0, buffer.data(), status.lineSize)) Fail("read past the end of a scan answered success");
        if (Status() != XTR_STATUS_READ_SCAN) Fail("read past the end of a scan: wrong status");
    }
    if (!StopScanEx(0, 0) || failed) Reset();
    return 0;
}
