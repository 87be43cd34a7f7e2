// Included ahead of the still-image transport's source in the tests: its
// system calls go to the stand-in device layer (sti_stand_in.h) instead of
// the kernel. <windows.h> is included first, so the source's own include of
// it adds nothing and the names below stay redirected.
#pragma once
#include "sti_stand_in.h"

#define CreateFileA XtrStiCreateFileA
#define DeviceIoControl XtrStiDeviceIoControl
#define ReadFile XtrStiReadFile
#define WriteFile XtrStiWriteFile
#define CloseHandle XtrStiCloseHandle
