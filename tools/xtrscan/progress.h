// Progress on standard error. On a terminal one line is rewritten in place
// (stage, percent, lines per second, time left); otherwise each stage is one
// plain line and nothing else is printed. Quiet prints nothing.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>

namespace xtrscan {

class Progress {
public:
    Progress(bool quiet, bool terminal);
    ~Progress();
    // Whether standard error is a terminal.
    static bool StderrIsTerminal();

    // Starts a stage; not on a terminal it prints one line.
    void Stage(const std::string& name);
    // The stage's progress: `detail` (for example "pass 12"), or done of
    // total units with their rate and the time left (terminal only).
    void Detail(const std::string& detail);
    void Count(uint64_t done, uint64_t total, const char* unit);
    // Prints a line of its own (after clearing the progress line).
    void Note(const std::string& text);
    // Ends the progress line.
    void End();

private:
    void Draw(const std::string& text);
    bool quiet_;
    bool terminal_;
    bool lineOpen_ = false;
    std::string stage_;
    std::chrono::steady_clock::time_point stageStart_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace xtrscan
