// xtrscan: drives the scanner library from the command line, through its
// exported functions only. `xtrscan --help` lists the commands; each command
// has its own --help.
//
// Exit status: 0 success, 1 the scanner or the output failed, 2 a usage
// error (one line naming it).
#include <csignal>
#include <cstdio>
#include <string>

#include "args.h"
#include "commands.h"
#include "interrupt.h"
#include "session.h"

namespace xtrscan {
namespace {

// Finds the command in the table, parses its options and runs its handler;
// prints a usage or device error as one line.
int Dispatch(int argc, char** argv) {
    if (argc < 2) {
        MainUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        MainUsage(stdout);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& c : Commands())
        if (name == c.name) command = &c;
    if (!command) {
        std::fprintf(stderr, "xtrscan: unknown command '%s' (see xtrscan --help)\n", name.c_str());
        return 2;
    }
    InstallInterruptHandlers();
    try {
        const Args args = ParseArgs(*command, argc, argv, 2);
        if (args.help) {
            std::printf("usage: xtrscan %s\n%s%s", command->synopsis, command->help,
                        command->takesDevice ? kDeviceHelp : "");
            return 0;
        }
        if (!command->takesPositional && !args.positional.empty())
            throw UsageError{"unexpected argument '" + args.positional[0] + "'"};
        return command->run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "xtrscan %s: %s\n", name.c_str(), e.message.c_str());
        return 2;
    } catch (const DeviceError& e) {
        // A signal that cut a step short ends the process as the signal
        // does; the clean-up has run.
        if (InterruptSignal() == 0) {
            std::fprintf(stderr, "xtrscan %s: %s\n", name.c_str(), e.message.c_str());
            return 1;
        }
    } catch (const Interrupted&) {
    }
    std::fprintf(stderr, "xtrscan %s: interrupted by %s; the scanner is at rest and no partial file is left\n",
                 name.c_str(), InterruptSignal() == SIGINT ? "SIGINT" : "SIGTERM");
    EndByInterruptSignal();
    return 1;
}

}  // namespace
}  // namespace xtrscan

int main(int argc, char** argv) { return xtrscan::Dispatch(argc, argv); }
