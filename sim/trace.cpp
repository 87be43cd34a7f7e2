/*
 * Writes formatted lines to a file under a mutex, so concurrent callers' lines don't mix; without
 * an open file they are dropped.
 */
#include "sim/trace.h"

#include <cstdarg>

namespace xtr::sim {

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

bool Trace::Open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reopening closes the previous file first, even if the new one then fails.
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void Trace::Line(const char* format, ...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace xtr::sim
