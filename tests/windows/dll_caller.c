/*
 * A 32-bit Windows front end in C, linked against XTRB5152.dll through its
 * import library: it names every export with the header's prototypes, so the
 * link fails when an export's name or its stdcall argument size in the
 * import library differs from the header. Built by scripts/check-dll-import.sh,
 * which only links it; dll_session.c is the caller that runs the DLL.
 */
#include <stdio.h>

#include "xtrb5152.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "sim";
    uint32_t version = 0;
    uint16_t status = 0;
    uint16_t size = 0;
    uint8_t byte = 0;
    uint8_t ability[256];
    XtrAgData ag = {0};
    XtrDataStatus data = {0};
    XtrButtonCapability capability = {0};
    XtrButtonRecord button = {0};
    ScanParameter parameter = {0};
    static uint16_t gamma[65536];
    static uint8_t line[65536];

    if (!FindScannerEx(0, path)) {
        GetScannerStatus(0, &status);
        printf("FindScannerEx(%s) failed: status 0x%04X\n", path, status);
        return 1;
    }
    GetVeskoAPIVersion(0, &version);
    GetADFMode(0, &byte);
    GetTPUMode(0, &byte);
    GetScannerAbilitySize(0, &size);
    if (size <= sizeof ability) GetScannerAbilityXp(0, ability);
    GetAGData(0, &ag);
    SetAGData(0, &ag);
    GetDataStatus(0, &data);
    InitialButton(0, &capability);
    ReadPushButton(0, &button);
    InitializeScanner(0);
    SetLamp(0, 1);
    LampControl1(1, 0, 0, 1);
    MoveCarriage1(0);
    GetCalibrationStatus(0, &byte);
    DoCalibration(0, 0, 3, 0);
    SetScanParameter(0, &parameter);
    SetGamma(0, gamma, 0, 0);
    if (StartScanEx(0, 0)) {
        ReadScan(0, 0, line, 0);
        StopScanEx(0, 0);
    }
    TestScanner(0, 0, 0, 0, 0);
    TerminateScanner(0);
    printf("version %u\n", (unsigned)version);
    return 0;
}
