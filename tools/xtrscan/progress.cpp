/*
 * Keeps one status line alive on standard error and lets permanent lines pass above it. Stage
 * names the current work and restarts its clock; Detail and Count append to that name and redraw
 * through Draw, which marks the line open and stamps the time by which Count thins its redraws.
 * Note and End first erase an open line, so that later text does not land behind a half-drawn one.
 */
#include "progress.h"

#include <unistd.h>

namespace xtrscan {

namespace {
using Clock = std::chrono::steady_clock;

// Rounds to the nearest second before splitting: 89.6 becomes 90 and prints as 1:30. Minutes are
// not folded into hours, so 3600 prints as 60:00.
std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}
}  // namespace

Progress::Progress(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal) {}

Progress::~Progress() { End(); }

bool Progress::StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void Progress::Draw(const std::string& text) {
    // Carriage return, the text, then clear what a longer line left.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    lineOpen_ = true;
    lastDraw_ = Clock::now();
}

void Progress::Stage(const std::string& name) {
    stage_ = name;
    stageStart_ = Clock::now();
    if (quiet_) return;
    if (terminal_) {
        Draw(name);
    } else {
        std::fprintf(stderr, "%s\n", name.c_str());
        std::fflush(stderr);
    }
}

void Progress::Detail(const std::string& detail) {
    if (quiet_ || !terminal_) return;
    Draw(stage_ + "  " + detail);
}

void Progress::Count(uint64_t done, uint64_t total, const char* unit) {
    if (quiet_ || !terminal_ || total == 0) return;
    const auto now = Clock::now();
    // At most ten redraws a second, and always the last.
    if (done < total && lineOpen_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    const double elapsed = std::chrono::duration<double>(now - stageStart_).count();
    char text[160];
    const unsigned percent = static_cast<unsigned>(100.0 * static_cast<double>(done) / total);
    // The time left divides by the rate, so at least one unit must be done; the first 0.2 s are
    // too short for a steady rate.
    if (elapsed > 0.2 && done > 0) {
        const double rate = static_cast<double>(done) / elapsed;
        const double left = static_cast<double>(total - done) / rate;
        std::snprintf(text, sizeof text, "%s  %3u%%  %.0f %s/s  %s left", stage_.c_str(), percent,
                      rate, unit, Duration(left).c_str());
    } else {
        std::snprintf(text, sizeof text, "%s  %3u%%", stage_.c_str(), percent);
    }
    Draw(text);
}

void Progress::Note(const std::string& text) {
    if (quiet_) return;
    if (lineOpen_) {
        std::fprintf(stderr, "\r\033[K");
        lineOpen_ = false;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    // The stage line was erased above, so it returns below the note, without its percent until the
    // next Count.
    if (terminal_ && !stage_.empty()) Draw(stage_);
    std::fflush(stderr);
}

void Progress::End() {
    if (lineOpen_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        lineOpen_ = false;
    }
}

}  // namespace xtrscan
