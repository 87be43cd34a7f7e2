/*
 * Turns fixture files into a flat list of expected lines and walks that list in step with a
 * recorded trace. Inserts are expanded in place while loading, and each line keeps the file and
 * line number it came from, so a mismatch names the right fixture even for an inserted line.
 * Matching moves one index through the expected lines and another through the trace; only a poll
 * line may consume more than one trace line. Nothing is kept between calls.
 */
#include "support/trace_match.h"

#include <fstream>
#include <sstream>

namespace xtr::engine::test {

namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

bool LineMatches(const std::string& pattern, const std::string& line) {
    const auto p = Fields(pattern);
    const auto l = Fields(line);
    if (p.size() != l.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != "??" && p[i] != l[i]) return false;
    }
    return true;
}

void Load(const std::string& name, std::vector<ExpectedLine>& out, int depth) {
    const std::string path = std::string(XTR_ENGINE_FIXTURES) + "/" + name;
    std::ifstream in(path);
    // The named fixture is depth 0. One that inserts itself is stopped at depth 9 with a test
    // failure instead of recursing without end.
    if (!in || depth > 8) {
        ADD_FAILURE() << "cannot read fixture " << path;
        return;
    }
    std::string line;
    // Comment and blank lines are counted too, so the origin gives the line number an editor
    // shows.
    for (int number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("< ", 0) == 0) {
            Load(line.substr(2), out, depth + 1);
            continue;
        }
        out.push_back({line, name + ":" + std::to_string(number)});
    }
}

std::string Context(const std::vector<std::string>& actual, size_t at) {
    std::ostringstream s;
    const size_t first = at >= 4 ? at - 4 : 0;
    const size_t last = std::min(actual.size(), at + 4);
    for (size_t k = first; k < last; ++k)
        s << (k == at ? "  >> " : "     ") << k + 1 << ": " << actual[k] << "\n";
    if (at >= actual.size()) s << "  >> (end of trace)\n";
    return s.str();
}

}  // namespace

std::vector<ExpectedLine> LoadFixture(const std::string& name) {
    std::vector<ExpectedLine> out;
    Load(name, out, 0);
    return out;
}

// A file that cannot be opened gives an empty list without failing the test here.
std::vector<std::string> ReadTraceLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

::testing::AssertionResult TraceMatches(const std::vector<ExpectedLine>& expected,
                                        const std::vector<std::string>& actual, size_t from) {
    size_t j = from;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedLine& e = expected[i];
        auto mismatch = [&](const std::string& want) {
            return ::testing::AssertionFailure()
                   << "trace line " << j + 1 << " differs from the expected line " << i + 1
                   << " (" << e.origin << ")\n  expected: " << want << "\n  actual:\n"
                   << Context(actual, j);
        };
        if (e.text.rfind("poll ", 0) == 0) {
            const std::string reg = e.text.substr(5);
            size_t reads = 0;
            // Takes every complete select/read pair of the register in a row, so a fixture cannot
            // expect a further read of the same register directly after its poll line.
            while (j + 1 < actual.size() && actual[j] == "select " + reg &&
                   LineMatches("read " + reg + " ??", actual[j + 1])) {
                j += 2;
                ++reads;
            }
            if (reads == 0) return mismatch("select " + reg + " / read " + reg + " ?? (one or more)");
            continue;
        }
        if (j >= actual.size() || !LineMatches(e.text, actual[j])) return mismatch(e.text);
        ++j;
    }
    // A matching start is not enough: the trace must end together with the expected lines.
    if (j != actual.size()) {
        return ::testing::AssertionFailure() << "the trace goes on after the expected lines\n"
                                             << Context(actual, j);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace xtr::engine::test
