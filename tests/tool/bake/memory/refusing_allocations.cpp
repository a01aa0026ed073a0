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

bool refused_here() noexcept {
    if (served_before_refusal < 0) return false;
    if (served_before_refusal > 0) {
        --served_before_refusal;
        return false;
    }
    refused_on_this_thread = true;
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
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
    served_before_refusal = nth - 1;
    return refused;
}

}  // namespace sheetcook::testing

// Every form is replaced, so that no block of the engine's own operators reaches these and none of these reaches
// them.
using sheetcook::testing::allocate;
using sheetcook::testing::allocate_or_throw;
using sheetcook::testing::release;

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
