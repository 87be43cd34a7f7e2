/*
 * Runs an engine Scanner on the simulated device and reads its moves back from the trace file
 * named in the open path; seed and trace path are fixed at construction, so a reopen uses the same
 * ones.
 */
#include "sim_session.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <sstream>

#include "trace_match.h"

namespace xtr::engine::test {

namespace {
// Taken once per session, so sessions within one process differ in seed and trace file name.
std::atomic<unsigned> nextSeed{7000};

// Test processes run side by side (one per test under ctest -j): a random
// token keeps their trace files apart.
const std::string& ProcessToken() {
    static const std::string token = [] {
        std::random_device device;
        return std::to_string(device()) + "-" + std::to_string(device());
    }();
    return token;
}
}  // namespace

SimSession::SimSession(const std::string& options, std::string profileText)
    : options_(options), seed_(nextSeed++) {
    tracePath_ = ::testing::TempDir() + "engine-" + ProcessToken() + "-" + std::to_string(seed_) + ".trace";
    if (profileText.empty()) profileText = std::string(profile::BuiltInProfileText());
    scanner_ = std::make_unique<Scanner>(profileText);
    // A refused open does not throw; it only leaves opened_ false.
    opened_ = scanner_->OpenDevice(OpenPath().c_str()) == 1;
}

SimSession::~SimSession() {
    // The scanner goes first, as its device was opened with this trace path.
    scanner_.reset();
    std::remove(tracePath_.c_str());
}

std::string SimSession::OpenPath() const {
    std::string path = "sim:seed=" + std::to_string(seed_) + ",noise=0,warm=1,trace=" + tracePath_;
    if (!options_.empty()) path += "," + options_;
    return path;
}

bool SimSession::Reopen() {
    scanner_->CloseDevice();
    opened_ = scanner_->OpenDevice(OpenPath().c_str()) == 1;
    return opened_;
}

std::vector<std::string> SimSession::Trace() const { return ReadTraceLines(tracePath_); }

long SimSession::LastMoveTarget(size_t from) const {
    const auto lines = Trace();
    long target = -1;
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind("event move ", 0) != 0) continue;
        // The prefix is 11 characters: "event move 0 2000" leaves "0 2000", giving 2000. Later
        // moves replace it; with none readable, -1 stays.
        std::istringstream in(lines[i].substr(11));
        long fromUnits = 0, toUnits = 0;
        if (in >> fromUnits >> toUnits) target = toUnits;
    }
    return target;
}

}  // namespace xtr::engine::test
