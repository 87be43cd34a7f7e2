// The files the library reads and writes in the user's directories, as the
// front end explains them: which profile is in use, and why the calibration
// files cannot be stored.
#pragma once
#include <string>

namespace xtrscan {

// The profile file the library reads from the current directory, or which
// built-in profile it falls back to, and why.
std::string ProfileInUse();

// Where and why the calibration files cannot be stored (after a
// calibration answered XTR_STATUS_CALIBRATION_NOT_STORED): the library's
// private directory and what is wrong with it.
std::string CacheTrouble();

}  // namespace xtrscan
