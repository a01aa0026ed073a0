#pragma once

#include <cstddef>

namespace kst::platform {

// The bytes of the calling thread's stack that lie below the caller's frame, free for deeper calls. A thread
// whose stack bounds cannot be read counts as having room without end.
std::size_t thread_stack_left() noexcept;

}  // namespace kst::platform
