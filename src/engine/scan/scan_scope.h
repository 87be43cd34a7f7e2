// ScanScope: what a calibration, lamp-detection or warm-up scan changes on
// the Scanner for its own scans, put back on every way out. A scan-kind
// flag (calibration or warm-up) left set would make the next user scan skip
// its positioning and calibration; a calibration window or a side offset
// held at 0 left behind would shift or crop it.
#pragma once
#include <cstdint>

#include "engine/scanner.h"

namespace xtr::engine {

enum class ScanKind : uint8_t { Calibration, Warmup };

class ScanScope {
public:
    // The scans inside are of `kind` from now on; the flag is cleared at
    // the end. Nothing else is kept.
    ScanScope(Scanner& s, ScanKind kind) : s_(s), kind_(kind), side_(s.request_.sideEdgeOffset) { Mark(true); }
    // Keeps the requested geometry (the window) and the side offset, put
    // back at the end; the scans inside are calibration scans once
    // Mark(true) says so, and not after the end.
    static ScanScope KeepingWindow(Scanner& s) { return ScanScope(s); }
    ~ScanScope() {
        if (keepWindow_) {
            s_.request_.requestedGeometry = geometry_;
            s_.request_.sideEdgeOffset = side_;
        }
        Mark(false);
    }
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

    // Marks the scans that follow as of the scope's kind (or ends that).
    void Mark(bool on) {
        bool& flag = kind_ == ScanKind::Calibration ? s_.request_.calibrationScan : s_.request_.warmupScan;
        flag = on;
    }
    // Holds the side start offset at 0 (calibration scans measure the whole
    // sensor line), or puts back the offset the scope began with.
    void HoldSideAtZero() { s_.request_.sideEdgeOffset = 0; }
    void PutSideBack() { s_.request_.sideEdgeOffset = side_; }

private:
    explicit ScanScope(Scanner& s)
        : s_(s), kind_(ScanKind::Calibration), keepWindow_(true),
          geometry_(s.request_.requestedGeometry), side_(s.request_.sideEdgeOffset) {}

    Scanner& s_;
    ScanKind kind_;
    bool keepWindow_ = false;
    ScanGeometry geometry_;
    uint16_t side_ = 0;
};

}  // namespace xtr::engine
