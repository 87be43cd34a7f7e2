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

#include "xtrb5152_status.h"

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
 * Every code the library stores is a row of the table in xtrb5152_status.h,
 * with its name and a sentence (XtrStatusText). The table makes the
 * XTR_STATUS_* constants (XTR_STATUS_OK, XTR_STATUS_OPEN_FAILED, ...) and the
 * family helpers (XtrStatusIsWarming, XtrStatusCallSetLampAgain). */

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
