/*
 * Wraps the system's mapping calls so that an address range can be claimed first, made usable
 * piece by piece, and given back at the end.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <limits>

namespace kst::platform {

void* reserve_address_space(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    // PROT_NONE makes any access fault until commit_pages opens the pages.
    void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

std::size_t address_space_limit() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool commit_pages(void* address, std::size_t bytes) noexcept {
    // mprotect needs a page-aligned address and changes every page the range touches.
    return mprotect(address, bytes, PROT_READ | PROT_WRITE) == 0;
}

void release_address_space(void* base, std::size_t bytes) noexcept {
    if (base != nullptr && bytes != 0) munmap(base, bytes);
}

}  // namespace kst::platform
