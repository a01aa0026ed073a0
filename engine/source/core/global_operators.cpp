// The process's global allocation operators, routed through the engine's allocator chain. Every form is
// replaced, so that no block of the chain ever reaches the runtime's own release and no runtime block reaches
// the chain. The object file is pulled into every executable that links the core: `new` is referenced by all
// of them.

#include "core/global_allocation.h"

#if KST_GLOBAL_OPERATORS_REPLACED

#include <new>

namespace {

// Calls the installed new-handler until the request is served; without one, the request fails.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    for (;;) {
        void* block =
            alignment == 0 ? kst::try_global_allocate(size) : kst::try_global_allocate_aligned(size, alignment);
        if (block != nullptr) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate_or_throw(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept { kst::global_free(pointer); }
void operator delete[](void* pointer) noexcept { kst::global_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { kst::global_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { kst::global_free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { kst::global_free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { kst::global_free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { kst::global_free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { kst::global_free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { kst::global_free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { kst::global_free(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { kst::global_free(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { kst::global_free(pointer); }

#elif defined(KST_REPLACE_GLOBAL_NEW) && KST_REPLACE_GLOBAL_NEW
#warning "sanitizer build: the global allocation operators stay the runtime's own"
#endif
