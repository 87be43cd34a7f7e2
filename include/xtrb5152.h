/*
 * xtrb5152.h - public interface of the scanner driver library.
 *
 * The library drives one USB flatbed film scanner per process. A front end
 * calls the exports below in this order: FindScannerEx -> InitializeScanner
 * -> SetLamp (repeated while it answers the 0xA4xx family) -> DoCalibration
 * -> SetScanParameter -> SetGamma -> StartScanEx -> ReadScan (repeated) ->
 * StopScanEx -> ... -> TerminateScanner. Queries may come at any point.
 *
 * Every export returns a 32-bit BOOL (1 success, 0 failure) and keeps a
 * 16-bit status code that GetScannerStatus returns. Exports marked "lock"
 * take the call lock shared by every process that has loaded the library:
 * one such call runs at a time. All exports but MoveCarriage1 and
 * LampControl1 take a first 32-bit argument that is ignored. On 32-bit
 * Windows the exports use the stdcall convention and are exported by name
 * without decoration.
 *
 * A null pointer where an export expects caller memory makes it return 0
 * with status XTR_STATUS_NULL_POINTER (it writes nothing).
 */
#ifndef XTRB5152_H
#define XTRB5152_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define XTR_API_CALL __stdcall
#else
#define XTR_API_CALL
#endif

#if defined(XTR_BUILDING_LIBRARY)
#if defined(_WIN32)
#define XTR_API_EXPORT __declspec(dllexport)
#else
#define XTR_API_EXPORT __attribute__((visibility("default")))
#endif
#else
#define XTR_API_EXPORT
#endif

#define XTR_API(ret) XTR_API_EXPORT ret XTR_API_CALL

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t XTR_BOOL;
typedef uint32_t XTR_IGNORED; /* an argument the library never reads */
typedef uint16_t XTR_STATUS;

/* ---- Status codes (high byte = family) ----
 * The common ones; xtrb5152_status.h lists every code the library stores,
 * with its name and a sentence (XtrStatusText). */
#define XTR_STATUS_OK                 0x0000u
#define XTR_STATUS_OPEN_FAILED        0x0101u /* device path unopenable or not a supported scanner */
#define XTR_STATUS_POWER_ON_FAILED    0x0105u
#define XTR_STATUS_LAMP_READ_FAILED   0x010Du
#define XTR_STATUS_PROFILE_NO_INIT    0x9B04u /* the profile has no [Init] section */
#define XTR_STATUS_PROFILE_LIMITS     0x9B0Du /* the profile sets a size or position beyond the device */
#define XTR_STATUS_MOTOR_RUNNING      0x9601u
#define XTR_STATUS_SCAN_RUNNING       0x9602u /* StartScanEx while a scan runs */
#define XTR_STATUS_CALIBRATE_DURING_SCAN 0x9603u /* DoCalibration while a scan runs */
#define XTR_STATUS_PARAMETERS_DURING_SCAN 0x9604u /* SetScanParameter or SetGamma while a scan runs */
#define XTR_STATUS_DIRECT_DURING_SCAN 0x9605u /* MoveCarriage1 or LampControl1 while a scan runs */
#define XTR_STATUS_SCANNER_BUSY       0x9606u /* another process's scan runs on the scanner */
#define XTR_STATUS_WINDOW_TOO_LARGE   0x9705u /* the 75-dpi window rounds past 16 bits */
#define XTR_STATUS_INFRARED_DEPTH     0x9706u /* infrared asked for at other than 8 bits */
#define XTR_STATUS_BIT_DEPTH          0x9707u /* bits per pixel other than 1, 8, 16, 24, 48 */
#define XTR_STATUS_NO_SCAN_PARAMETERS 0x9708u /* StartScanEx without accepted scan parameters */
#define XTR_STATUS_CALIBRATION_NOT_STORED 0x9BDBu /* DoCalibration: the cache file cannot be written */
#define XTR_STATUS_NO_CALIBRATION     0x9B81u /* StartScanEx: the scan's calibration file is missing or unusable */
#define XTR_STATUS_REQUEST_MISFIT     0x9701u /* ReadScan length not whole lines; window misfit */
#define XTR_STATUS_NO_TPU             0x6B01u
#define XTR_STATUS_WARMING            0xA400u /* 0xA4nn: lamp warming, call SetLamp again */
#define XTR_STATUS_INITIALIZED        0xA464u
#define XTR_STATUS_REFLECTIVE_LAMP    0xA600u
#define XTR_STATUS_FILM_LAMP          0xA700u
#define XTR_STATUS_FILM_LAMP_DARK     0xB200u
#define XTR_STATUS_REFLECTIVE_LAMP_DARK 0xB201u
#define XTR_STATUS_STUCK_AT_HOME      0xB301u
#define XTR_STATUS_CARRIAGE_TEST_HOME 0xB302u
#define XTR_STATUS_READER_STOP        0xFA01u
#define XTR_STATUS_READER_START       0xFA02u
/* Codes of this library beyond the device families: */
#define XTR_STATUS_NULL_POINTER       0xEE01u /* an output or input pointer was null */
#define XTR_STATUS_NOT_AVAILABLE      0xEE02u /* the operation is not available in this build */
#define XTR_STATUS_NOT_FOUND          0xEE03u /* the export needs FindScannerEx first */
#define XTR_STATUS_INTERNAL           0xEE04u /* an unexpected internal failure was caught */

/* ---- Records (little-endian, packed) ---- */
#pragma pack(push, 1)

/* The scan request given to SetScanParameter (22 bytes). */
typedef struct ScanParameter {
    uint16_t xResolution;   /* dpi; 75 only together with yResolution 75 */
    uint16_t yResolution;   /* dpi */
    uint16_t left;          /* 1/4800 inch */
    uint16_t top;           /* 1/4800 inch */
    uint16_t width;         /* 1/4800 inch */
    uint16_t length;        /* 1/4800 inch */
    uint8_t sourceKind;     /* 0 reflective; 1, 2 transparency (2 with window checks) */
    uint8_t bitsPerPixel;   /* 1, 8, 16, 24 or 48 */
    uint8_t reserved14;
    uint8_t option15;       /* 1: film gains from the AG data */
    uint8_t reserved16;
    uint8_t option17;
    uint8_t option18;       /* 1: low-resolution line select, limited feed table */
    uint8_t option19;       /* bit 7, bit 6, bit 4 (direct scan) */
    uint8_t reserved20;
    uint8_t reserved21;
} ScanParameter;

/* GetDataStatus record (12 bytes). */
typedef struct XtrDataStatus {
    uint32_t lineSize;   /* bytes per line of the current request */
    uint32_t lines;      /* lines of the current request */
    uint32_t lineTime;   /* line time of the current request */
} XtrDataStatus;

/* AG data record (44 bytes): gain factors in units of 1/4096. */
typedef struct XtrAgData {
    uint16_t words[22];
} XtrAgData;

/* InitialButton record (6 bytes). */
typedef struct XtrButtonCapability {
    uint32_t flags;        /* 2, plus 1 when the scanner has been found */
    uint16_t buttonCount;  /* 7 */
} XtrButtonCapability;

/* ReadPushButton record (2 bytes). */
typedef struct XtrButtonRecord {
    uint8_t event;  /* 0x80 when a button was reported, else 0 */
    uint8_t mask;   /* bit n-1 set for button n */
} XtrButtonRecord;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ScanParameter) == 22, "ScanParameter is 22 bytes");
static_assert(sizeof(XtrDataStatus) == 12, "data status record is 12 bytes");
static_assert(sizeof(XtrAgData) == 44, "AG record is 44 bytes");
static_assert(sizeof(XtrButtonCapability) == 6, "button capability record is 6 bytes");
static_assert(sizeof(XtrButtonRecord) == 2, "button record is 2 bytes");
#else
typedef char xtr_check_scan_parameter[(sizeof(ScanParameter) == 22) ? 1 : -1];
typedef char xtr_check_data_status[(sizeof(XtrDataStatus) == 12) ? 1 : -1];
typedef char xtr_check_ag_data[(sizeof(XtrAgData) == 44) ? 1 : -1];
typedef char xtr_check_button_capability[(sizeof(XtrButtonCapability) == 6) ? 1 : -1];
typedef char xtr_check_button_record[(sizeof(XtrButtonRecord) == 2) ? 1 : -1];
#endif

/* ---- Exports (alphabetical) ---- */

/* lock, motor-table flag. Calibration passes: type and kind select them. */
XTR_API(XTR_BOOL) DoCalibration(XTR_IGNORED, uint8_t type, uint8_t kind, XTR_IGNORED);

/* lock. Opens `path` ("sim", "sim:OPTIONS", "usb", "usb:VVVV:PPPP",
 * "usb:BUS:ADDR", or the platform's device path) and brings the scanner up.
 * Returns 1 at once when a scanner is already found. Status 0x0101 when the
 * path cannot be opened or the device is not a supported scanner; a bring-up
 * step's code when the bring-up fails. */
XTR_API(XTR_BOOL) FindScannerEx(XTR_IGNORED, const char* path);

/* Writes 0 (no document feeder); returns 1. */
XTR_API(XTR_BOOL) GetADFMode(XTR_IGNORED, uint8_t* mode);

/* Writes 21 words (42 bytes) of the AG record; returns 1. */
XTR_API(XTR_BOOL) GetAGData(XTR_IGNORED, XtrAgData* record);

/* Calibration cache status for the current request and lamp; 1 when 0. */
XTR_API(XTR_BOOL) GetCalibrationStatus(XTR_IGNORED, uint8_t* status);

/* Line size, lines and line time of the current request; returns 1. */
XTR_API(XTR_BOOL) GetDataStatus(XTR_IGNORED, XtrDataStatus* record);

/* Size in bytes of the capability item list (634); returns 1. */
XTR_API(XTR_BOOL) GetScannerAbilitySize(XTR_IGNORED, uint16_t* size);

/* Writes the capability item list; the buffer must hold the reported size. */
XTR_API(XTR_BOOL) GetScannerAbilityXp(XTR_IGNORED, uint8_t* buffer);

/* Writes the last status code; returns 1. */
XTR_API(XTR_BOOL) GetScannerStatus(XTR_IGNORED, uint16_t* status);

/* lock. Writes 1 when the transparency unit is attached, else 0. */
XTR_API(XTR_BOOL) GetTPUMode(XTR_IGNORED, uint8_t* attached);

/* Writes 0; returns 1. */
XTR_API(XTR_BOOL) GetVeskoAPIVersion(XTR_IGNORED, uint32_t* version);

/* Fills the button capability record; returns 1. */
XTR_API(XTR_BOOL) InitialButton(XTR_IGNORED, XtrButtonCapability* record);

/* lock. Start-position search, once for all processes. */
XTR_API(XTR_BOOL) InitializeScanner(XTR_IGNORED);

/* Switches a lamp directly (no lock, no status); returns 1. */
XTR_API(XTR_BOOL) LampControl1(uint8_t lamp, XTR_IGNORED, XTR_IGNORED, uint32_t on);

/* Moves the carriage directly by `steps` (no lock, no status); returns 1. */
XTR_API(XTR_BOOL) MoveCarriage1(int32_t steps);

/* lock. Reports a released button once, on the first read after its
 * release: record (0x80, 1 << (button - 1)); otherwise (0, 0). Always returns
 * 1; a failed register read leaves the record as it was and sets status
 * 0x9B97. */
XTR_API(XTR_BOOL) ReadPushButton(XTR_IGNORED, XtrButtonRecord* record);

/* lock. Copies `length` bytes (whole lines) of image data into `buffer`. */
XTR_API(XTR_BOOL) ReadScan(XTR_IGNORED, XTR_IGNORED, uint8_t* buffer, uint32_t length);

/* Stores the 44-byte AG record; returns 1. */
XTR_API(XTR_BOOL) SetAGData(XTR_IGNORED, const XtrAgData* record);

/* Stores one channel's 65536-entry gamma curve. */
XTR_API(XTR_BOOL) SetGamma(XTR_IGNORED, const uint16_t* table, uint8_t channel, XTR_IGNORED);

/* lock, motor-table flag. Lamp switch, warm-up or lamp detection. `lamp`:
 * 0 none, 1 reflective, 4 film, 8 infrared (switched at scan start), 0xFF
 * detection. Call again while it answers 0 with a 0xA4xx status: 0xA464 the
 * scanner has just been initialized (nothing switched yet), 0xA400 + n warm-up
 * pass n. Returns 1 when the lamp is on and warm. 0xFF always returns 0 with
 * 0xA600 (reflective lamp selected) or 0xA700 (film lamp selected) unless a
 * step failed. Failures: 0x9601 carriage motor running, 0x6B01 film or
 * infrared lamp without the transparency unit, 0xB200/0xB201 film/reflective
 * lamp gives no light, 0x9B40 a lamp value that names no lamp, 0x9BDA the
 * start-position search found nothing twice in a row, else the failing step's
 * 0x9Bxx code. */
XTR_API(XTR_BOOL) SetLamp(XTR_IGNORED, uint8_t lamp);

/* Validates and applies the scan request. */
XTR_API(XTR_BOOL) SetScanParameter(XTR_IGNORED, const ScanParameter* parameter);

/* lock, motor-table flag. Starts the scan set by SetScanParameter. */
XTR_API(XTR_BOOL) StartScanEx(XTR_IGNORED, XTR_IGNORED);

/* lock. Ends the scan (or returns the carriage after a warm-up). */
XTR_API(XTR_BOOL) StopScanEx(XTR_IGNORED, XTR_IGNORED);

/* lock. Stops any reader thread and closes the device; always returns 1. */
XTR_API(XTR_BOOL) TerminateScanner(XTR_IGNORED);

/* lock. Service commands: 0 feed set-up, 1 lamp select by selector & 3
 * (0 none, 1 reflective, 2 film, 3 infrared), 4 carriage test (0xB302 when the
 * carriage never left home), 5 no-op (answers the previous outcome), 32 lamp
 * timer (`value` minutes when `useValue` is nonzero, else 12); other codes do
 * nothing. Returns 1 when the status is 0 afterwards. */
XTR_API(XTR_BOOL) TestScanner(XTR_IGNORED, uint8_t code, uint8_t selector, uint8_t useValue,
                              uint8_t value);

#ifdef __cplusplus
}
#endif

#endif /* XTRB5152_H */
