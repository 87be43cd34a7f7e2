/*
 * Sorts the words after the command name into positionals, flags and option values, using the
 * lists in the command's table entry, and converts value text to numbers. Parsing keeps values as
 * text; handlers convert them later with their own limits. Mistakes in either step surface as a
 * UsageError.
 */
#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace xtrscan {

Args ParseArgs(const Command& command, int argc, char** argv, int first) {
    Args args;
    args.command = &command;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        // A lone "-" counts as a positional word.
        if (arg.size() < 2 || arg[0] != '-') {
            args.positional.push_back(arg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Only long options split at the equals sign; "-l=5" stays whole and ends up as an unknown
        // option.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const auto& vo = command.valueOptions;
        const auto& fo = command.flags;
        if (std::find(vo.begin(), vo.end(), arg) != vo.end()) {
            if (!inlineValue) {
                if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
                // The next word is taken whatever it looks like, so a value may begin with a dash.
                value = argv[++i];
            }
            // A repeated option keeps its last value.
            args.values[arg] = value;
        } else if (std::find(fo.begin(), fo.end(), arg) != fo.end() && !inlineValue) {
            args.flags[arg] = true;
        } else {
            throw UsageError{"unknown option '" + arg + "' (see xtrscan " + command.name +
                             " --help)"};
        }
    }
    return args;
}

long ParseInt(const std::string& option, const std::string& text, long lo, long hi) {
    char* end = nullptr;
    // strtol reports overflow through errno and never clears it, so an old error would reject a
    // good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw UsageError{option + " wants a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + text + "'"};
    return v;
}

double ParseNumber(const std::string& option, const std::string& text, double lo, double hi) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The finite test is needed for "nan", which would pass both range comparisons.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
        char range[96];
        std::snprintf(range, sizeof range, " wants a number from %g to %g, not '", lo, hi);
        throw UsageError{option + range + text + "'"};
    }
    return v;
}

}  // namespace xtrscan
