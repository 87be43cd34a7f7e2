// The bodies of the scan exports (SetScanParameter, SetGamma,
// InitializeScanner, StartScanEx, ReadScan, StopScanEx, GetDataStatus), run
// by the API inside its call frame. Each returns the status the frame
// stores; the frame answers 1 when it is 0.
#pragma once
#include <cstdint>

#include "engine/library_globals.h"
#include "engine/scanner.h"
#include "platform/shared_block.h"

namespace xtr::engine {

// Status codes of scan parameters, gamma, scan start, read-out and stop.
constexpr StatusCode kStatusRequestMisfit = 0x9701;     // ReadScan length; reflective window
constexpr StatusCode kStatusWindowTooSmall = 0x9702;
constexpr StatusCode kStatusPositiveWindow = 0x9703;
constexpr StatusCode kStatusPositiveTop = 0x9704;
constexpr StatusCode kStatusWindowTooLarge = 0x9705;  // 75-dpi window rounded past 16 bits
constexpr StatusCode kStatusScanRunning = 0x9602;     // StartScanEx while a scan runs
constexpr StatusCode kStatusStartScan = 0x9B81;
constexpr StatusCode kStatusReadScan = 0x9B82;
constexpr StatusCode kStatusStopNoLines = 0x9B83;
constexpr StatusCode kStatusStopLinesExpected = 0x9B84;
constexpr StatusCode kStatusLineSelectHigh = 0x9B98;
constexpr StatusCode kStatusLineSelectLow = 0x9B99;
constexpr StatusCode kStatusModeReflective = 0x9B9A;
constexpr StatusCode kStatusModeFilm = 0x9B9B;
constexpr StatusCode kStatusModeInfrared = 0x9B9C;
constexpr StatusCode kStatusDirectScan = 0x9B9D;
constexpr StatusCode kStatusCalibrationSet = 0x9B9E;
constexpr StatusCode kStatusGamma = 0x9B9F;
constexpr StatusCode kStatusReaderStop = 0xFA01;
constexpr StatusCode kStatusReaderStart = 0xFA02;

// SetScanParameter: 0 or the failing step's code; the line-size globals
// are computed only on success.
[[nodiscard]] StatusCode SetScanParameterBody(Scanner& scanner, LibraryGlobals& g,
                                              const ScanParameter& parameter);
// SetGamma: the new last status (the first non-zero channel status, 0, or
// `lastStatus` unchanged for a selector above 3).
[[nodiscard]] StatusCode SetGammaBody(Scanner& scanner, const uint16_t* table, uint8_t selector,
                                      StatusCode lastStatus);
// InitializeScanner: `searched` tells whether the search ran (when it did
// not, the frame keeps the last status).
[[nodiscard]] StatusCode InitializeScannerBody(Scanner& scanner, platform::SharedState& shared,
                                               bool& searched);
[[nodiscard]] StatusCode StartScanExBody(Scanner& scanner, LibraryGlobals& g);
[[nodiscard]] StatusCode ReadScanBody(Scanner& scanner, LibraryGlobals& g, uint8_t* buffer,
                                      uint32_t size);
[[nodiscard]] StatusCode StopScanExBody(Scanner& scanner, LibraryGlobals& g);
// True when the start-position search's edges at lead row Y and side column
// X of the W x H search image are real bright-to-dark steps, not noise in a
// dark image.
[[nodiscard]] bool EdgesHaveContrast(const uint8_t* image, int32_t W, int32_t H, int32_t Y,
                                     int32_t X);
// GetDataStatus's record.
void FillDataStatus(const Scanner& scanner, const LibraryGlobals& g, XtrDataStatus& record);

}  // namespace xtr::engine
