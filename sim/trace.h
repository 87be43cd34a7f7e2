// The virtual scanner's trace: one line per device event, flushed per line,
// so a test can compare a register conversation line by line.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>

namespace xtr::sim {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens (truncates) `path`. False when it cannot be created.
    [[nodiscard]] bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }

    // Writes one line (printf format, no newline) and flushes it.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void Line(const char* format, ...);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace xtr::sim
