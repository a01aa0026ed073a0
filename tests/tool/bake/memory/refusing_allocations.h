#pragma once

// The allocation operators of this program refuse every request (std::bad_alloc) while refusal is on and the run's
// memory reserve has noted memory as run out: memory that ran out stays out. The nothrow forms are still served: their
// callers check them, and the one FreeImage's bitmaps need to be released would otherwise leave them for good.
namespace sheetcook::testing {

void refuse_once_memory_ran_out(bool on) noexcept;

}  // namespace sheetcook::testing
