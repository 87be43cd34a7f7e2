// A second process that scans with its own virtual scanner:
//   scan_claim_worker READY STOP   brings the scanner up, starts a 150-dpi
//       grey scan and writes StartScanEx's status (hex) into READY; then
//       waits until STOP exists, stops the scan and exits 0 (or is killed
//       mid-scan). The caller's TMPDIR (calibration, scan claim) is used.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "xtrb5152.h"

namespace {

uint16_t LastStatus() {
    uint16_t s = 0;
    GetScannerStatus(0, &s);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!FindScannerEx(0, "sim:noise=0,warm=1") || !InitializeScanner(0)) return 3;
    for (int pass = 0; pass < 200 && !SetLamp(0, 1); ++pass) {
        if (!XtrStatusCallSetLampAgain(LastStatus()) && LastStatus() != XTR_STATUS_MOTOR_RUNNING) return 4;
        usleep(10000);
    }
    ScanParameter p{};
    p.xResolution = p.yResolution = 150;
    p.left = p.top = 2400;
    p.width = 4800;
    p.length = 9600;
    p.bitsPerPixel = 8;
    if (!SetScanParameter(0, &p)) return 5;
    const uint16_t status = StartScanEx(0, 0) ? 0 : LastStatus();
    const std::string ready = argv[1];
    FILE* out = std::fopen((ready + ".part").c_str(), "w");
    if (out == nullptr) return 6;
    std::fprintf(out, "%04x\n", status);
    std::fclose(out);
    std::rename((ready + ".part").c_str(), ready.c_str());
    while (access(argv[2], F_OK) != 0) usleep(10000);
    StopScanEx(0, 0);
    TerminateScanner(0);
    return 0;
}
