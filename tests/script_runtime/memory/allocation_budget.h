#pragma once

#include <cstddef>

namespace kst::testing {

// This program's allocation operators serve every request from malloc, within a budget of live bytes (none at
// start). Once a request has failed, memory stays gone: every later request fails as well, until the bytes still
// held have dropped below half the budget, as when a process has used up its address space and only releases
// give some back.
void set_allocation_budget(std::size_t live_bytes) noexcept;
void clear_allocation_budget() noexcept;
// The bytes that the operators' blocks hold now.
std::size_t live_allocated_bytes() noexcept;
// Requests refused since the budget was last set or cleared, by the budget or by malloc.
std::size_t refused_allocations() noexcept;

}  // namespace kst::testing
