// The process's library state: the globals, the one Scanner and the block
// shared between processes. Built when the library is loaded (touching no
// device), destroyed when it is unloaded.
#pragma once
#include "engine/library_globals.h"
#include "engine/scanner.h"
#include "platform/shared_block.h"

namespace xtr::api {

engine::LibraryGlobals& Globals();
engine::Scanner& TheScanner();
platform::SharedState& Shared();

}  // namespace xtr::api
