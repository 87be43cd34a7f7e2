// xtrscan: drives the scanner library from the command line.
//
//   xtrscan info [--device PATH]
//
// Exit status: 0 success, 1 a library call failed, 2 bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xtrb5152.h"

namespace {

struct Options {
    std::string command;
    std::string device = "sim";
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: xtrscan info [--device PATH]\n"
                 "  --device PATH   sim, sim:OPTIONS, usb, usb:VVVV:PPPP or usb:BUS:ADDR "
                 "(default sim)\n");
}

uint16_t LastStatus() {
    uint16_t status = 0;
    GetScannerStatus(0, &status);
    return status;
}

bool ParseArguments(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device" && i + 1 < argc) {
            options.device = argv[++i];
        } else {
            std::fprintf(stderr, "xtrscan: unknown argument '%s'\n", arg.c_str());
            return false;
        }
    }
    return true;
}

int RunInfo(const Options& options) {
    if (!FindScannerEx(0, options.device.c_str())) {
        std::fprintf(stderr, "xtrscan: cannot open scanner '%s' (status 0x%04X)\n",
                     options.device.c_str(), LastStatus());
        TerminateScanner(0);
        return 1;
    }
    std::printf("device        %s\n", options.device.c_str());
    std::printf("status        0x%04X\n", LastStatus());
    uint8_t tpu = 0;
    if (GetTPUMode(0, &tpu))
        std::printf("film unit     %s\n", tpu ? "attached" : "not attached");
    else
        std::printf("film unit     unknown (status 0x%04X)\n", LastStatus());
    uint8_t adf = 0;
    if (GetADFMode(0, &adf)) std::printf("feeder        %s\n", adf ? "yes" : "none");
    uint16_t size = 0;
    if (GetScannerAbilitySize(0, &size) && size > 0) {
        std::vector<uint8_t> list(size);
        if (GetScannerAbilityXp(0, list.data())) {
            // Items 1 to 5 are NUL-padded strings: vendor, product, version,
            // sensor, link.
            static const char* const names[] = {"vendor", "product", "version", "sensor", "link"};
            size_t at = 0;
            while (at + 8 <= list.size()) {
                const unsigned id = list[at] | list[at + 1] << 8;
                const unsigned type = list[at + 2] | list[at + 3] << 8;
                const unsigned len = list[at + 4] | list[at + 5] << 8;
                at += 8;
                if (id == 0xFFFF || type == 0) break;
                if (type == 1) continue;
                if (at + len > list.size()) break;
                if (id >= 1 && id <= 5) {
                    std::string text(reinterpret_cast<const char*>(&list[at]), len);
                    text.resize(std::strlen(text.c_str()));
                    std::printf("%-13s %s\n", names[id - 1], text.c_str());
                }
                at += len;
            }
        }
    }
    TerminateScanner(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    if (options.command == "info") return RunInfo(options);
    if (options.command == "help" || options.command == "--help") {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "xtrscan: unknown command '%s'\n", options.command.c_str());
    Usage(stderr);
    return 2;
}
