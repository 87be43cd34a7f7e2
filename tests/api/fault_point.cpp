// One point of the fault sweep (scripts/fault-sweep.sh): a whole scan
// session through the exports against a virtual scanner with one injected
// fault, then the recovery a front end would try (TerminateScanner and a
// clean session on a healthy virtual scanner).
//
//   fault_point [--find-only] [--queries] [--expect HASH] SIM_OPTIONS
//
// --queries: a second thread asks ReadPushButton, GetTPUMode,
// GetScannerStatus and GetDataStatus over and over while the faulted
// session reads its lines; a query that disturbs the scan shows as a failed
// or different image.
//
// Prints one line: "faulted ok|fail STATUS, recovery ok|fail STATUS, hash H".
// Exit codes: 0 the faulted session succeeded with the clean image; 1 it
// failed with a status and the recovery gave the clean image; 2 a wrong
// image (a faulted session that reports success with another image, or a
// recovery that fails or differs); 3 usage.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "progress.h"
#include "session_steps.h"
#include "xtrb5152.h"

namespace {

using xtrscan::LastStatus;

uint64_t Fnv1a(const std::vector<uint8_t>& data) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
    return h;
}

// A front end's session: 0 on success with the image in `image`, else the
// status of the export that failed.
// Queries on a thread of their own from construction to destruction.
class QueryThread {
public:
    explicit QueryThread(bool run) {
        if (run) thread_ = std::thread([this] { Loop(); });
    }
    ~QueryThread() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    void Loop() {
        while (!stop_.load()) {
            XtrButtonRecord button{};
            uint8_t tpu = 0;
            uint16_t status = 0;
            XtrDataStatus data{};
            ReadPushButton(0, &button);
            GetTPUMode(0, &tpu);
            GetScannerStatus(0, &status);
            GetDataStatus(0, &data);
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

uint16_t Session(const std::string& device, bool findOnly, std::vector<uint8_t>& image,
                 bool queries = false) {
    image.clear();
    if (!FindScannerEx(0, device.c_str())) return LastStatus();
    if (findOnly) return LastStatus();
    if (!InitializeScanner(0)) return LastStatus();
    // The front end's steps (its kit), waiting on the library's clock.
    xtrscan::Progress quiet(true, false);
    xtrscan::WarmUpPace pace;
    pace.passes = 400;
    pace.sleepMs = &xtr::platform::SleepMs;
    if (!xtrscan::WarmLamp(xtrscan::Source::Reflective, quiet, nullptr, pace)) return LastStatus();
    const ScanParameter p =
        xtrscan::WindowParameter(xtrscan::Area{2400, 2400, 4800, 4800}, 150, xtrscan::Source::Reflective, 24);
    if (!SetScanParameter(0, &p)) return LastStatus();
    // A user scan restores its calibration and does not start without it:
    // calibrate the scan's reflective set when it is missing, as a front end does.
    bool available = true;
    std::string error;
    if (!xtrscan::EnsureCalibration(xtrscan::Source::Reflective, p, false, quiet, available, error)) {
        return LastStatus();
    }
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
    if (!SetGamma(0, curve.data(), 0, 0)) return LastStatus();
    XtrDataStatus data{};
    GetDataStatus(0, &data);
    if (!StartScanEx(0, 0)) {
        const uint16_t status = LastStatus();
        StopScanEx(0, 0);
        return status;
    }
    image.assign(static_cast<size_t>(data.lineSize) * data.lines, 0);
    QueryThread queryThread(queries);
    for (uint32_t done = 0; done < data.lines;) {
        const uint32_t n = std::min<uint32_t>(16, data.lines - done);
        if (!ReadScan(0, 0, image.data() + static_cast<size_t>(done) * data.lineSize,
                      n * data.lineSize)) {
            const uint16_t status = LastStatus();
            StopScanEx(0, 0);
            return status;
        }
        done += n;
    }
    if (!StopScanEx(0, 0)) return LastStatus();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool findOnly = false;
    bool queries = false;
    bool haveExpect = false;
    uint64_t expect = 0;
    std::string device;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--find-only") {
            findOnly = true;
        } else if (arg == "--queries") {
            queries = true;
        } else if (arg == "--expect" && i + 1 < argc) {
            expect = std::strtoull(argv[++i], nullptr, 16);
            haveExpect = true;
        } else {
            device = arg;
        }
    }
    if (device.empty()) {
        std::fprintf(stderr, "usage: fault_point [--find-only] [--queries] [--expect HASH] SIM_OPTIONS\n");
        return 3;
    }
    std::vector<uint8_t> faulted;
    const uint16_t faultedStatus = Session(device, findOnly, faulted, queries);
    // A failure must be reported as one: success with status 0 only.
    TerminateScanner(0);
    std::vector<uint8_t> clean;
    const uint16_t recoveryStatus = Session("sim:noise=0,warm=1", findOnly, clean);
    TerminateScanner(0);
    const uint64_t hash = Fnv1a(clean);
    std::printf("faulted %s %04x, recovery %s %04x, hash %016" PRIx64 "\n",
                faultedStatus == 0 ? "ok" : "fail", faultedStatus,
                recoveryStatus == 0 ? "ok" : "fail", recoveryStatus, hash);
    const bool recovered = recoveryStatus == 0 && (!haveExpect || hash == expect);
    if (!recovered) return 2;
    if (faultedStatus == 0) return faulted == clean ? 0 : 2;
    return 1;
}
