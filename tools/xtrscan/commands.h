// xtrscan's commands: the table (name, synopsis, help, options, handler)
// and one handler per command, each in a file of its own
// (command_<name>.cpp). A handler returns the exit status and throws
// UsageError or DeviceError; the dispatch (main.cpp) prints them.
#pragma once
#include <cstdio>
#include <vector>

#include "args.h"

namespace xtrscan {

// Every command, in the order `xtrscan --help` lists them.
const std::vector<Command>& Commands();

// The --device line of the help of every command that opens a scanner.
extern const char* const kDeviceHelp;

// The synopsis of every command.
void MainUsage(FILE* out);

int RunList(const Args& a);
int RunInfo(const Args& a);
int RunCalibrate(const Args& a);
int RunScan(const Args& a);
int RunPreview(const Args& a);
int RunButtons(const Args& a);
int RunLamp(const Args& a);
int RunTest(const Args& a);

// The body of scan and preview (a 75 dpi colour scan of the whole area).
int ScanCommand(const Args& a, bool preview);

}  // namespace xtrscan
