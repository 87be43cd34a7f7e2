// Register-level conversations with the virtual scanner: the expected trace
// of a fixture file beside the actual trace, compared line by line.
//
// Fixture notation (tests/fixtures/engine/*.trace): one trace line per line;
// "#" starts a comment line; "??" matches any one field of a line; the line
// "poll RR" matches one or more reads of register RR (a "select RR" line and
// a "read RR ??" line each) -- how often the driver polls depends on the
// device's timing, not on the driver's sequence; "< FILE" inserts the lines
// of another fixture file.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xtr::engine::test {

struct ExpectedLine {
    std::string text;
    std::string origin;  // file:line, for messages
};

// Loads a fixture (with its inserts) from the engine fixture directory.
// Fails the test (ADD_FAILURE) when a file cannot be read.
std::vector<ExpectedLine> LoadFixture(const std::string& name);

// Reads a trace file into lines.
std::vector<std::string> ReadTraceLines(const std::string& path);

// Compares actual[from..] with the expected lines; on a mismatch the message
// shows the first differing line with a few lines of context on each side.
::testing::AssertionResult TraceMatches(const std::vector<ExpectedLine>& expected,
                                        const std::vector<std::string>& actual, size_t from = 0);

}  // namespace xtr::engine::test
