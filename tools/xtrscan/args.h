// The command line: the table of commands (name, synopsis, help, the
// options each takes, its handler), the parsed arguments, and numbers read
// from option values. A mistake is a UsageError: one line, exit status 2.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace xtrscan {

struct UsageError {
    std::string message;
};

struct Args;

struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<std::string> valueOptions;  // options that take a value
    std::vector<std::string> flags;
    int (*run)(const Args&);                // the command's handler: its exit status
    bool takesDevice = true;                // --device (the help says so)
    bool takesPositional = false;           // words besides the options (lamp on|off|status)
};

struct Args {
    const Command* command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    bool help = false;

    bool Has(const std::string& k) const { return values.count(k) > 0; }
    bool Flag(const std::string& a, const std::string& b = "") const {
        return flags.count(a) > 0 || (!b.empty() && flags.count(b) > 0);
    }
    std::string Value(const std::string& k, const std::string& def = "") const {
        auto it = values.find(k);
        return it == values.end() ? def : it->second;
    }
};

// Parses argv[first..] against the options `command` takes ("--opt value",
// "--opt=value", flags, --help). Throws UsageError.
Args ParseArgs(const Command& command, int argc, char** argv, int first);

// A whole number in [lo, hi] or a number in [lo, hi] from an option's value.
// Throws UsageError naming the option.
long ParseInt(const std::string& option, const std::string& text, long lo, long hi);
double ParseNumber(const std::string& option, const std::string& text, double lo, double hi);

}  // namespace xtrscan
