#include "platform/thread_stack.h"

#include <pthread.h>

#include <cstdint>

namespace kst::platform {

namespace {

// The lowest address of the calling thread's stack, 0 when it cannot be read. Read once per thread: the
// bounds of a thread's stack never change while it runs.
std::uintptr_t read_stack_floor() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* lowest = nullptr;
    std::size_t size = 0;
    const int status = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    return status == 0 ? reinterpret_cast<std::uintptr_t>(lowest) : 0;
}

}  // namespace

std::size_t thread_stack_left() noexcept {
    // 1 stands for "not read yet": no stack starts at address 1.
    thread_local std::uintptr_t floor = 1;
    if (floor == 1) floor = read_stack_floor();
    // The frame's own address, not a local's: a sanitizer may keep locals on a heap of its own.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (floor == 0) return SIZE_MAX;
    return here > floor ? here - floor : 0;
}

}  // namespace kst::platform
