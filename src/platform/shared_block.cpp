// Atomic access to words of the shared block. Portable: a lock-free 32-bit
// atomic operation on a mapped page works across processes, because it is
// carried out by the processor on the memory itself.
#include <atomic>

#include "platform/shared_block.h"

namespace xtr::platform {

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free,
              "the cross-process lock needs lock-free 32-bit atomics");

uint32_t AtomicExchange(uint32_t* word, uint32_t value) {
    return std::atomic_ref<uint32_t>(*word).exchange(value, std::memory_order_seq_cst);
}

void AtomicStore(uint32_t* word, uint32_t value) {
    std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_seq_cst);
}

}  // namespace xtr::platform
