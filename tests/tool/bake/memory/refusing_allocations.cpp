/*
 * Makes memory run out on demand for the program's replaced allocation operators. A throwing
 * request is refused either for all threads, once the switch is on and the reserve has noted a
 * shortage, or for one thread by its own countdown. The countdown and byte count are per thread,
 * so other threads don't disturb a test's numbering.
 */
#include "refusing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "tool/image/memory_reserve.h"

namespace sheetcook::testing {

namespace {

std::atomic<bool> refusing{false};
thread_local int64_t served_before_refusal = -1;  // -1: the thread's allocations are not counted
thread_local bool refused_on_this_thread = false;
thread_local uint64_t bytes_asked = 0;

bool refused_here() noexcept {
    if (served_before_refusal < 0) return false;
    if (served_before_refusal > 0) {
        --served_before_refusal;
        return false;
    }
    // The countdown stays at 0, so later requests are refused too.
    refused_on_this_thread = true;
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    // malloc may answer a size of 0 with null, which would pass for a failure.
    if (size == 0) size = 1;
    bytes_asked += size;
    // aligned_alloc is given a multiple of the alignment, a power of two: 20 bytes at 16 become
    // 32.
    return alignment == 0 ? std::malloc(size)
                          : std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
}

// As the standard operators: the new handler (the reserve's) is asked until it gives up.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    for (;;) {
        if (!(refusing.load() && memory_ran_out()) && !refused_here()) {
            if (void* block = allocate(size, alignment)) return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void release(void* block) noexcept { std::free(block); }

}  // namespace

void refuse_once_memory_ran_out(bool on) noexcept { refusing.store(on); }

bool refuse_on_this_thread_from(int64_t nth) noexcept {
    const bool refused = refused_on_this_thread;
    refused_on_this_thread = false;
    // An nth of 3 serves two requests and refuses the third; 0 gives -1, which ends the counting.
    served_before_refusal = nth - 1;
    return refused;
}

uint64_t bytes_asked_on_this_thread() noexcept { return bytes_asked; }

}  // namespace sheetcook::testing

// What the replaced operators call.
using sheetcook::testing::allocate;
using sheetcook::testing::allocate_or_throw;
using sheetcook::testing::release;

#include "tests/support/replaced_allocation_operators.inc"
