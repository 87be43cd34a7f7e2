// A scope guard for the scanner's scan-kind flags (calibrationScan,
// warmupScan) around the lamp's reference scans.
#pragma once
#include <cstdint>

namespace xtr::engine {

// Sets a scan-kind flag for the life of the scope, so that a failed step can
// never leave it set (a flag left at 1 would make the next user scan skip its
// positioning and calibration).
class ScanKindFlag {
public:
    explicit ScanKindFlag(int32_t& flag) : flag_(flag) { flag_ = 1; }
    ~ScanKindFlag() { flag_ = 0; }
    ScanKindFlag(const ScanKindFlag&) = delete;
    ScanKindFlag& operator=(const ScanKindFlag&) = delete;

private:
    int32_t& flag_;
};

}  // namespace xtr::engine
