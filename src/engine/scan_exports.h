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
// TerminateScanner's end of a scan still running: the reader stopped and
// joined, the session and conversion buffer freed, the scan claim given
// back; no device traffic (the device is about to close). A reopened
// scanner can start a new scan at once.
void AbandonScan(Scanner& scanner, LibraryGlobals& g);
// True when the start-position search's edges at lead row Y and side column
// X of the W x H search image are real bright-to-dark steps, not noise in a
// dark image.
[[nodiscard]] bool EdgesHaveContrast(const uint8_t* image, int32_t W, int32_t H, int32_t Y,
                                     int32_t X);
// GetDataStatus's record.
void FillDataStatus(const Scanner& scanner, const LibraryGlobals& g, XtrDataStatus& record);

}  // namespace xtr::engine
