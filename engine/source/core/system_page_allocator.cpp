/*
 * Forwards page requests to the platform layer, turning away oversized reservations first.
 */
#include "core/system_page_allocator.h"

#include "platform/virtual_memory.h"

namespace kst {

void* SystemPageAllocator::reserve(std::size_t bytes) noexcept {
    // A request of exactly the share still passes.
    if (bytes > platform::address_space_limit() / limit_share_divisor) return nullptr;
    return platform::reserve_address_space(bytes);
}

bool SystemPageAllocator::commit(void* address, std::size_t bytes) noexcept {
    return platform::commit_pages(address, bytes);
}

}  // namespace kst
