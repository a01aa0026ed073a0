#pragma once

#include <cstddef>
#include <new>

namespace kst::testing {

// This program's allocation operators serve every request from malloc, within a budget of live bytes (none at
// start). Once a request has failed, memory stays gone: every later request fails as well, until the bytes still
// held have dropped below half the budget, as when a process has used up its address space and only releases
// give some back.
void set_allocation_budget(std::size_t live_bytes) noexcept;
void clear_allocation_budget() noexcept;
// Counts requests from now on and refuses the n-th (1 is the next): that one only when memory_stays_out is
// false, else it and every later request until the next set or clear, as when memory is gone and releases
// give none back.
void fail_request(std::size_t n, bool memory_stays_out) noexcept;
// Requests made since the budget was last set or cleared, or fail_request was called.
std::size_t allocation_requests() noexcept;
// The bytes that the operators' blocks hold now.
std::size_t live_allocated_bytes() noexcept;
// Requests refused since the budget was last set or cleared, by the budget or by malloc.
std::size_t refused_allocations() noexcept;

// Whether the call completed with the n-th allocation refused (it threw std::bad_alloc otherwise). Any other
// exception leaves it, memory given back first.
template <class Call>
bool completes_with_request_refused(std::size_t n, Call&& call) {
    struct GiveBack {
        ~GiveBack() { clear_allocation_budget(); }
    } give_back;
    fail_request(n, false);
    try {
        call();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace kst::testing
