// The scan claim: one running scan per scanner across the processes of the
// user. The call lock keeps the calls of two processes from interleaving,
// but a scan outlives its calls: between StartScanEx and StopScanEx the
// device belongs to the scanning process.
#pragma once

namespace xtr::platform {

// Claims the scanner for a scan of this process; never waits. False while
// another process (or thread of this one) holds the claim. Backed by a lock
// the operating system drops when its holder dies, so a process killed
// mid-scan frees the scanner. Where the private directory cannot be used,
// the claim is this process's alone.
[[nodiscard]] bool TryClaimScan();
// Gives up what TryClaimScan took; nothing when nothing is held.
void ReleaseScanClaim();

}  // namespace xtr::platform
