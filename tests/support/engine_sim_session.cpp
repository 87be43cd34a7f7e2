/*
 * Gives engine tests a scanner on a virtual machine of its own, plus the scratch files around it.
 * A session draws a seed, builds an open path from it and lets the scanner write a trace, which
 * the query methods read back from disk on each call. The process token and the seed together keep
 * trace names apart, both between processes and between sessions.
 */
#include "support/engine_sim_session.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/trace_match.h"

namespace xtr::engine::test {

namespace {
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

std::string BuiltInProfileWith(const std::string& from, const std::string& to) {
    std::string text(profile::BuiltInProfileText());
    const size_t at = text.find(from);
    // A missing text is a non-fatal failure: the test goes on with the unchanged profile. Only the
    // first match is replaced.
    if (at == std::string::npos) {
        ADD_FAILURE() << "the built-in profile has no \"" << from << "\"";
        return text;
    }
    return text.replace(at, from.size(), to);
}

ScratchDirectory::ScratchDirectory(const std::string& name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / (name + "-" + ProcessToken());
    // The token is fixed for the process, so a second directory of the same name would otherwise
    // find the first one's leftovers.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    dir_ = dir.string();
}

ScratchDirectory::~ScratchDirectory() {
    // Leaves the directory before deleting it; the error code keeps a failed removal from throwing
    // out of the destructor.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchDirectory::Path(const std::string& file) const {
    return (std::filesystem::path(dir_) / file).string();
}

MotorDump ReadMotorDump(const std::string& path) {
    MotorDump dump;
    std::ifstream in(path);
    if (!in || !std::getline(in, dump.header)) return dump;
    for (std::string line; std::getline(in, line);) {
        int index = 0;
        long pps = 0, period = 0;
        // A malformed row, even a blank line, ends the reading with ok still false and the earlier
        // rows kept. A file with only a header is ok.
        if (std::sscanf(line.c_str(), "%d \t %ld\t%ld", &index, &pps, &period) != 3) return dump;
        dump.index.push_back(index);
        dump.pps.push_back(pps);
        dump.period.push_back(period);
    }
    dump.ok = true;
    return dump;
}

SimSession::SimSession(const std::string& options, std::string profileText)
    : options_(options), seed_(nextSeed++) {
    // Built in the body because tracePath_ is declared before seed_ and would be initialized
    // before the seed is drawn.
    tracePath_ = ::testing::TempDir() + "engine-" + ProcessToken() + "-" + std::to_string(seed_) + ".trace";
    if (profileText.empty()) profileText = std::string(profile::BuiltInProfileText());
    scanner_ = std::make_unique<Scanner>(profileText);
    opened_ = scanner_->Channel().OpenDevice(OpenPath().c_str()) == 1;
}

SimSession::~SimSession() {
    // Members outlive the destructor body, so the scanner is destroyed explicitly before its trace
    // file is removed.
    scanner_.reset();
    std::remove(tracePath_.c_str());
}

std::string SimSession::OpenPath() const {
    std::string path = "sim:seed=" + std::to_string(seed_) + ",noise=0,warm=1,trace=" + tracePath_;
    if (!options_.empty()) path += "," + options_;
    return path;
}

bool SimSession::Reopen() {
    scanner_->Channel().CloseDevice();
    opened_ = scanner_->Channel().OpenDevice(OpenPath().c_str()) == 1;
    return opened_;
}

std::vector<std::string> SimSession::Trace() const { return ReadTraceLines(tracePath_); }

namespace {
// Field `field` (0 from, 1 to, 2 duration) of the last "event move" line.
long LastMoveField(const std::vector<std::string>& lines, size_t from, int field) {
    long value = -1;
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind("event move ", 0) != 0) continue;
        // Skips the 11 characters of the prefix: "event move 0 4800 350" gives 4800 for field 1. A
        // line without three numbers leaves the earlier value standing.
        std::istringstream in(lines[i].substr(11));
        long fields[3] = {0, 0, 0};
        if (in >> fields[0] >> fields[1] >> fields[2]) value = fields[field];
    }
    return value;
}
}  // namespace

long SimSession::LastMoveTarget(size_t from) const { return LastMoveField(Trace(), from, 1); }

long SimSession::LastMoveDuration(size_t from) const { return LastMoveField(Trace(), from, 2); }

}  // namespace xtr::engine::test
