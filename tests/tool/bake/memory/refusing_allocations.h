#pragma once

// The allocation operators of this program refuse every request (std::bad_alloc, or null for the nothrow forms)
// while refusal is on and the run's memory reserve has noted memory as run out: memory that ran out stays out.
namespace sheetcook::testing {

void refuse_once_memory_ran_out(bool on) noexcept;

}  // namespace sheetcook::testing
