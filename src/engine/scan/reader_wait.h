// The caller's wait for one delivered line in the ring buffer, shared by
// the plain read-out (TakeLines) and the re-aligning one (TakeDelayedLines).
#pragma once
#include <cstdint>

namespace xtr::engine {

class Scanner;

// Blocks until the ring buffer holds `bytes`, woken by the reader thread's
// Put (no polling). True when it does; false after the scan has been ended because
// the reader thread failed or finished without delivering the line, or
// nothing came for 400 s of the current clock's time.
[[nodiscard]] bool WaitForRingBytes(Scanner& scanner, int32_t bytes);

}  // namespace xtr::engine
