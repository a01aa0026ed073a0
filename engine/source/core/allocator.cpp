/*
 * Finds the biggest range the system will grant by retrying reserve with ever smaller sizes.
 */
#include "core/allocator.h"

#include "platform/virtual_memory.h"

namespace kst {

void* PageAllocator::reserve_largest(std::size_t& bytes) noexcept {
    std::size_t size = bytes & ~(platform::page_bytes - 1);
    for (;;) {
        void* base = reserve(size);
        if (base != nullptr) {
            bytes = size;
            return base;
        }
        // Half of an odd page count ends mid-page, so the mask rounds down again.
        size = (size / 2) & ~(platform::page_bytes - 1);
        if (size < least_reservation_bytes) break;
    }
    bytes = 0;
    return nullptr;
}

}  // namespace kst
