// libFuzzer target: scan parameters and gamma curves driven through the
// exports against the virtual scanner, then the scan itself when it is small
// enough, read in blocks the input chooses, with a second StartScanEx, reads
// past the end and early stops mixed in.
//
// Input layout:
//   0..21   the ScanParameter record as a front end passes it
//   22      lamp (index into 1, 4, 8)
//   23      gamma curve: 0 identity, 1 step at byte 24, 2 inverted, 3 the
//           input's remaining bytes as a repeating pattern
//   24      step threshold (high byte of the 16-bit sample)
//   25      lines per ReadScan (1..32)
//   26      bit 0: a second StartScanEx during the scan; bit 1: read past the
//           end; bit 2: stop after the first block; bit 3: a SetGamma channel
//           byte from byte 27
//   27      SetGamma channel byte
//   28..    curve pattern
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "xtrb5152.h"

namespace {

// Scans larger than this are only parameterised, not run: each input must
// stay quick.
constexpr uint64_t kMaxScanBytes = 1u << 20;

uint16_t Status() {
    uint16_t s = 0;
    GetScannerStatus(0, &s);
    return s;
}

bool open = false;

// Opens the virtual scanner and brings it to a lit reflective lamp; false
// when that fails (the next input tries again).
bool Ready(uint8_t lamp) {
    if (!open) {
        if (!FindScannerEx(0, "sim:noise=0,warm=1")) {
            TerminateScanner(0);
            return false;
        }
        if (!InitializeScanner(0)) {
            TerminateScanner(0);
            return false;
        }
        open = true;
    }
    for (int pass = 0; pass < 400; ++pass) {
        if (SetLamp(0, lamp)) return true;
        const uint16_t code = Status();
        if ((code >> 8) != 0xA4 && code != XTR_STATUS_MOTOR_RUNNING) return true;  // a refused lamp is an outcome too
        if (code == XTR_STATUS_MOTOR_RUNNING) xtr::platform::SleepMs(100);
    }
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

void Reset() {
    StopScanEx(0, 0);
    TerminateScanner(0);
    open = false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's private directory (shared block, calibration files) in a
    // directory of this run's own.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/xtr-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) setenv("TMPDIR", pattern.c_str(), 1);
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
    if (!SetScanParameter(0, &p)) return 0;

    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < curve.size(); ++i) {
        switch (curveKind) {
            case 0: curve[i] = static_cast<uint16_t>(i); break;
            case 1: curve[i] = i >= threshold ? 0xFFFF : 0; break;
            case 2: curve[i] = static_cast<uint16_t>(0xFFFF - i); break;
            default:
                curve[i] = patternSize >= 2 ? static_cast<uint16_t>(pattern[(2 * i) % patternSize] |
                                                                     pattern[(2 * i + 1) % patternSize] << 8)
                                            : static_cast<uint16_t>(i);
        }
    }
    (void)SetGamma(0, curve.data(), channel, 0);

    XtrDataStatus status{};
    GetDataStatus(0, &status);
    const uint64_t bytes = uint64_t{status.lineSize} * status.lines;
    if (status.lineSize == 0 || status.lines == 0 || bytes > kMaxScanBytes) return 0;
    // Without a calibration file a user scan does not start; a refused
    // calibration is an outcome too, and StartScanEx then answers so.
    (void)EnsureCalibrated(lamp);

    if (!StartScanEx(0, 0)) {
        Reset();
        return 0;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(status.lineSize) * block);
    bool failed = false;
    for (uint32_t done = 0; done < status.lines && !failed;) {
        const uint32_t n = std::min(block, status.lines - done);
        if (!ReadScan(0, 0, buffer.data(), n * status.lineSize)) failed = true;
        done += n;
        if (done == n && (ops & 1)) (void)StartScanEx(0, 0);  // must be refused
        if (ops & 4) break;
    }
    if (!failed && (ops & 2)) (void)ReadScan(0, 0, buffer.data(), status.lineSize);
    if (!StopScanEx(0, 0) || failed) Reset();
    return 0;
}
