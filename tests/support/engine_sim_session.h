// A Scanner on a fresh virtual scanner, with its trace.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scanner.h"
#include "profile/scan_profile.h"

namespace xtr::engine::test {

// The built-in profile text with one key's value replaced ("SaveRawData=0"
// to "SaveRawData=1"); fails the test when the text is not found.
std::string BuiltInProfileWith(const std::string& from, const std::string& to);

// Runs the test body in a fresh directory of its own (the motor dumps are
// written to the current directory) and goes back afterwards.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& name);
    ~ScratchDirectory();
    std::string Path(const std::string& file) const;

private:
    std::string dir_;
    std::string previous_;
};

// One motor-table dump file: its first line and its rows (index, pps,
// period). `ok` is false when the file is missing or a row is malformed.
struct MotorDump {
    bool ok = false;
    std::string header;
    std::vector<long> index, pps, period;
};
MotorDump ReadMotorDump(const std::string& path);

class SimSession {
public:
    // Opens "sim:seed=<fresh>,noise=0,warm=1,trace=<temp file>,OPTIONS" so
    // that every session gets its own machine; `profileText` empty = the
    // built-in profile (a profile file in the current directory is never
    // read).
    explicit SimSession(const std::string& options = "", std::string profileText = "");
    ~SimSession();

    Scanner& scanner() { return *scanner_; }
    bool opened() const { return opened_; }
    // Reopens the same machine (same seed and options) with a new trace:
    // the device keeps its state, as a real scanner does across closes.
    bool Reopen();

    // The trace so far, and its length (to compare what a step adds).
    std::vector<std::string> Trace() const;
    size_t TraceLength() const { return Trace().size(); }
    // Destination (to, in 1/4800 inch) of the last "event move" line from
    // line `from` on; -1 when there is none.
    long LastMoveTarget(size_t from = 0) const;
    // Duration in ms of the last "event move" line from line `from` on; -1
    // when there is none.
    long LastMoveDuration(size_t from = 0) const;

private:
    std::string OpenPath() const;
    std::string options_;
    std::string tracePath_;
    unsigned seed_;
    std::unique_ptr<Scanner> scanner_;
    bool opened_ = false;
};

}  // namespace xtr::engine::test
