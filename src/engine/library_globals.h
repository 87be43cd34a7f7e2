// The library globals: the caller's request and its line sizes, one copy per
// process, all 0 at load. Owned by the API layer (one instance, see
// api/library_state.h); the scan engine's export bodies read and write them.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "xtrb5152.h"

namespace xtr::engine {

struct LibraryGlobals {
    uint32_t foundFlag = 0;      // 1 from a successful open until TerminateScanner
    // The code last stored by an export. Atomic: the status query and the
    // other lock-free queries read it while a locked call on another thread
    // stores its own.
    std::atomic<uint16_t> lastStatus{0};
    uint8_t currentLamp = 0;     // lamp/source byte of the last SetLamp call
    uint8_t warmupCount = 0;     // consecutive SetLamp results of the 0xA4 family
    uint32_t scanningFlag = 0;   // 1 from StartScanEx until StopScanEx
    // 1 from a successful SetScanParameter until one fails: StartScanEx
    // needs a request whose line sizes were computed.
    uint32_t parametersAccepted = 0;
    ScanParameter currentParameter{};
    uint8_t agData[44] = {};
    int32_t devicePixels = 0, deviceLines = 0, deviceLineBytes = 0;
    int32_t outputPixels = 0, outputLines = 0, outputLineBytes = 0;
    uint32_t lineSize = 0;
    uint32_t outputBits = 0;
    uint16_t outputXResolution = 0;
    // A 75-dpi request, scanned at 100 dpi and converted four lines to
    // three. Its own flag: the byte counts cannot tell, a line-art line of
    // 12 device pixels and one of 9 output pixels both fill one byte.
    bool convert75 = false;
    std::unique_ptr<uint8_t[]> conversionBuffer;  // three output lines, per scan
    uint8_t conversionLinesLeft = 0;
    // Lines of a 75-dpi request not yet handed out: its window is rounded
    // up to whole groups of four 100-dpi lines, whose extra lines lie past
    // the request.
    int32_t outputLinesLeft = 0;
    uint32_t lastButton = 0;     // button code seen by the previous button read
};

}  // namespace xtr::engine
