// Whether a file that decides how the library drives the device may be
// trusted on Windows: it belongs to the user, the administrators or the
// system, and no access entry lets anybody else write it.
#pragma once
#include <windows.h>

#include <string>

namespace xtr::platform {

// `file` opened with READ_CONTROL. False with the reason in `refused`.
bool FileClosedToOthers(HANDLE file, std::string& refused);

}  // namespace xtr::platform
