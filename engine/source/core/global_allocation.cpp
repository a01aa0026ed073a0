#include "core/global_allocation.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>

#if KST_SANITIZER_BUILD
// From the sanitizer's run-time (its header is not always installed): the bytes its allocator hands out now.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "core/errors.h"
#include "core/malloc_allocator.h"
#include "core/slot_allocator.h"
#include "core/small_heap_allocator.h"
#include "core/system_page_allocator.h"
#include "platform/recursive_lock.h"

namespace kst {

namespace {

// All chain state is constant-initialised: the first allocation may come from the runtime's own start-up,
// before any constructor of ours has run. None of it is ever destroyed, since releases keep coming until the
// last static destructor has run.
constinit platform::RecursiveLock chain_lock;
constinit Allocator* registry[allocator_registry_capacity] = {};
constinit std::atomic<std::size_t> registry_length{0};
constinit std::atomic<bool> registry_exists{false};
constinit std::atomic<bool> chain_built{false};
constinit bool chain_build_started = false;  // guarded by chain_lock
constinit MallocAllocator malloc_allocator;

class ChainLock {
public:
    ChainLock() noexcept { chain_lock.lock(); }
    ~ChainLock() { chain_lock.unlock(); }
    ChainLock(const ChainLock&) = delete;
    ChainLock& operator=(const ChainLock&) = delete;
};

// A fork waits until no other thread is inside the chain, so the child's copy is consistent; the child's one
// thread then starts with the lock free, as the run-time heap does with its own locks.
void lock_before_fork() { chain_lock.lock(); }
void unlock_after_fork_in_parent() { chain_lock.unlock(); }
void reset_after_fork_in_child() { chain_lock.reset_in_fork_child(); }

void build_chain() noexcept {
    ChainLock guard;
    // The allocations made while building come back here on the same thread and find the build started;
    // they are served by what is registered so far.
    if (chain_build_started) return;
    chain_build_started = true;
    pthread_atfork(lock_before_fork, unlock_after_fork_in_parent, reset_after_fork_in_child);
    register_allocator_last(&malloc_allocator);
    try {
        PageAllocator* pages = SystemPageAllocator::instance();
        auto* slots = new SlotAllocator(chain_slot_largest, pages, chain_slot_address_space);
        auto* coarse = new SmallHeapAllocator(chain_heap_largest, 16, pages, chain_coarse_heap_address_space);
        auto* fine = new SmallHeapAllocator(chain_heap_largest, 8, pages, chain_fine_heap_address_space);
        register_allocator_first(fine);
        register_allocator_first(coarse);
        register_allocator_first(slots);
    } catch (...) {
        // Without memory for the small allocators the malloc allocator serves everything.
    }
    chain_built.store(true, std::memory_order_release);
}

inline void ensure_chain() noexcept {
    if (!chain_built.load(std::memory_order_acquire)) build_chain();
}

}  // namespace

void* try_global_allocate(std::size_t size) noexcept {
    if (size == 0) size = 1;
    ensure_chain();
    const std::size_t length = registry_length.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < length; ++i) {
        Allocator* allocator = registry[i];
        if (!allocator->can_allocate(size)) continue;
        void* block;
        {
            ChainLock guard;
            block = allocator->allocate(size);
        }
        if (block != nullptr) return block;
    }
    return nullptr;
}

void* try_global_allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= SlotAllocator::quantum) return try_global_allocate(size);
    if (alignment <= MallocAllocator::slack_bytes) {
        // Every block of a multiple of 16 bytes is 16-aligned along the chain.
        if (size > ~std::size_t{0} - 15) return nullptr;
        return try_global_allocate((size + 15) & ~std::size_t{15});
    }
    ensure_chain();
    ChainLock guard;
    return malloc_allocator.allocate_aligned(size, alignment);
}

void* global_allocate(std::size_t size) {
    if (size == 0) size = 1;
    void* block = try_global_allocate(size);
    // Raised with the lock released: building the message allocates again.
    if (block == nullptr) throw ErrorWithCStack("Out of memory allocating " + std::to_string(size) + " bytes");
    return block;
}

void global_free(void* pointer) noexcept {
    if (pointer == nullptr) return;
    if (registry_exists.load(std::memory_order_acquire)) {
        const std::size_t length = registry_length.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < length; ++i) {
            Allocator* allocator = registry[i];
            if (!allocator->owns(pointer)) continue;
            ChainLock guard;
            allocator->free(pointer);
            return;
        }
    }
    std::free(pointer);
}

bool register_allocator_last(Allocator* allocator) noexcept {
    ChainLock guard;
    const std::size_t length = registry_length.load(std::memory_order_relaxed);
    if (length == allocator_registry_capacity) return false;
    registry[length] = allocator;
    registry_length.store(length + 1, std::memory_order_release);
    registry_exists.store(true, std::memory_order_release);
    return true;
}

bool register_allocator_first(Allocator* allocator) noexcept {
    ChainLock guard;
    const std::size_t length = registry_length.load(std::memory_order_relaxed);
    if (length == allocator_registry_capacity) return false;
    for (std::size_t i = length; i > 0; --i) registry[i] = registry[i - 1];
    registry[0] = allocator;
    registry_length.store(length + 1, std::memory_order_release);
    registry_exists.store(true, std::memory_order_release);
    return true;
}

std::span<Allocator* const> allocator_registry() noexcept {
    return std::span<Allocator* const>(registry, registry_length.load(std::memory_order_acquire));
}

bool allocator_registry_exists() noexcept { return registry_exists.load(std::memory_order_acquire); }

void lock_allocators() noexcept { chain_lock.lock(); }

void unlock_allocators() noexcept { chain_lock.unlock(); }

int64_t global_bytes_in_use() noexcept {
#if KST_SANITIZER_BUILD
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    if (!global_operators_replaced || !allocator_registry_exists()) return -1;
    // The reports go nowhere: only the counts they return are wanted.
    std::ostream nowhere(nullptr);
    int64_t total = 0;
    try {
        const ChainLock lock;
        for (Allocator* allocator : allocator_registry()) total += allocator->print_statistics(nowhere, 0);
    } catch (...) {
        return -1;
    }
    return total;
#endif
}

}  // namespace kst
