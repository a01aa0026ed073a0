/*
 * Counts and limits heap use for tests: the operators included at the end allocate and release
 * through the functions here. A request can be refused by its number, by the budget or by malloc,
 * tried in that order. Starting a new limit resets the counts but not live_bytes, which must go on
 * matching the blocks still held.
 */
#include "allocation_budget.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kst::testing {

namespace {

// The program runs the scripts on one thread; the counts need no lock.
std::size_t live_bytes = 0;
std::size_t budget = SIZE_MAX;
std::size_t refused = 0;
bool exhausted = false;
std::size_t requests = 0;
std::size_t failing_request = 0;  // 0: none
bool failing_stays = false;

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    ++requests;
    if (failing_request != 0 && (requests == failing_request || (failing_stays && requests > failing_request))) {
        ++refused;
        return nullptr;
    }
    // With a budget of 100, one refusal makes even a 1-byte request fail until fewer than 50 bytes
    // are live.
    if (exhausted && live_bytes >= budget / 2) {
        ++refused;
        return nullptr;
    }
    exhausted = false;
    if (size > budget - live_bytes) {
        exhausted = true;
        ++refused;
        return nullptr;
    }
    // aligned_alloc gets a multiple of the alignment: 20 bytes at 16 become 32.
    void* block =
        alignment == 0 ? std::malloc(size) : std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
    if (block == nullptr) {
        ++refused;
        return nullptr;
    }
    // The usable size is counted because release can ask malloc for the same figure again.
    live_bytes += malloc_usable_size(block);
    return block;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    live_bytes -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace

void set_allocation_budget(std::size_t bytes) noexcept {
    budget = bytes;
    refused = 0;
    exhausted = false;
    requests = 0;
    failing_request = 0;
}

void fail_request(std::size_t n, bool memory_stays_out) noexcept {
    // This must come first, since it clears failing_request.
    set_allocation_budget(SIZE_MAX);
    failing_request = n;
    failing_stays = memory_stays_out;
}

std::size_t allocation_requests() noexcept { return requests; }

void clear_allocation_budget() noexcept { set_allocation_budget(SIZE_MAX); }

std::size_t live_allocated_bytes() noexcept { return live_bytes; }

std::size_t refused_allocations() noexcept { return refused; }

}  // namespace kst::testing

// What the replaced operators call.
using kst::testing::allocate;
using kst::testing::allocate_or_throw;
using kst::testing::release;

#include "tests/support/replaced_allocation_operators.inc"
