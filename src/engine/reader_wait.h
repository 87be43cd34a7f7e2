// The caller's wait for one delivered line in the ring buffer, shared by
// the plain read-out (TakeLines) and the re-aligning one (TakeDelayedLines).
#pragma once
#include <cstdint>

namespace xtr::engine {

class Scanner;

// Polls every 10 ms until the ring buffer holds `bytes`. 1 when it does; 0
// after the scan has been ended because the reader thread failed, finished
// without delivering the line, or nothing came for 40000 polls.
[[nodiscard]] int WaitForRingBytes(Scanner& scanner, int32_t bytes);

}  // namespace xtr::engine
