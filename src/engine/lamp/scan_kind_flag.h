// A scope guard for the scanner's scan-kind flags (calibrationScan,
// warmupScan) around the lamp's reference scans.
#pragma once
namespace xtr::engine {

// Sets a scan-kind flag for the life of the scope, so that a failed step can
// never leave it set (a flag left set would make the next user scan skip its
// positioning and calibration).
class ScanKindFlag {
public:
    explicit ScanKindFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScanKindFlag() { flag_ = false; }
    ScanKindFlag(const ScanKindFlag&) = delete;
    ScanKindFlag& operator=(const ScanKindFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace xtr::engine
