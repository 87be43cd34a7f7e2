// The block of memory shared by every process of the same user that loads
// the library.
#pragma once
#include <cstdint>

namespace xtr::platform {

// Layout of the first 16 bytes of the shared block (little-endian as laid
// out by the compiler on every supported target).
struct SharedState {
    uint16_t leadEdgeOffset;   // 0
    uint16_t sideEdgeOffset;   // 2
    uint32_t busy;             // 4: 1 while a locked call runs (the lock itself is TryLockCall)
    uint8_t lastLamp;          // 8
    uint8_t reserved[3];       // 9
    uint32_t motorTableFlag;   // 12
};
static_assert(sizeof(SharedState) == 16, "SharedState is 16 bytes");

// Attaches to the shared block (once per process; later calls return the same
// pointer). All fields are 0 when the first process attaches, also after
// earlier processes exited or crashed. Never returns null: when the shared
// mapping cannot be made, a block private to this process is returned.
SharedState* AttachSharedState();

// Detaches (called at library unload). Safe to call more than once.
void DetachSharedState();

// True when the block is the one shared with the user's other processes;
// false when this process fell back to a private block (then calls of
// different processes are not kept apart). Attaches first.
bool SharedStateIsShared();

// The call lock: one locked call at a time across every thread of every
// process of the user. Backed by a lock that the operating system releases
// when its holder dies (flock on "SharedState.call" in the private directory;
// a named mutex on Windows), together with a flag between this process's
// threads. Takes both or neither and never waits; true when taken. Attaches
// first.
[[nodiscard]] bool TryLockCall();
// Releases what TryLockCall took.
void UnlockCall();

// Atomic exchange of the 32-bit word at `word`; returns the old value.
uint32_t AtomicExchange(uint32_t* word, uint32_t value);
// Atomic store.
void AtomicStore(uint32_t* word, uint32_t value);

}  // namespace xtr::platform
