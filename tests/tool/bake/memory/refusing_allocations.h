#pragma once

#include <cstdint>

// The allocation operators of this program refuse every request (std::bad_alloc) while refusal is on and the run's
// memory reserve has noted memory as run out: memory that ran out stays out. The nothrow forms are still served: their
// callers check them, and the one FreeImage's bitmaps need to be released would otherwise leave them for good.
namespace sheetcook::testing {

void refuse_once_memory_ran_out(bool on) noexcept;

// The nth throwing allocation of the calling thread from now on (1 = the next) and every one after it is refused,
// whatever the reserve says, until refuse_on_this_thread_from(0); other threads are served. Returns whether one was
// refused since the last call.
bool refuse_on_this_thread_from(int64_t nth) noexcept;

// How many bytes the calling thread has asked for so far, by every form of allocation.
uint64_t bytes_asked_on_this_thread() noexcept;

}  // namespace sheetcook::testing
