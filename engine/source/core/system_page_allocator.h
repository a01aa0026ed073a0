#pragma once

#include "core/allocator.h"
#include "core/singleton.h"

namespace kst {

// The page source of the allocator chain: address space and pages straight from the operating system.
// One instance, made when the first page-based allocator is built and never destroyed.
class SystemPageAllocator final : public PageAllocator, public AutoCreatedSingleton<SystemPageAllocator> {
public:
    // No reservation takes more than this share of a limited address space, so that the allocators in front of
    // malloc leave the most of it to malloc and to thread stacks.
    static constexpr std::size_t limit_share_divisor = 16;

    // Refuses a range larger than limit / limit_share_divisor of the process's address-space limit.
    void* reserve(std::size_t bytes) noexcept override;
    bool commit(void* address, std::size_t bytes) noexcept override;
};

// The name the engine has always used for its page source, from its Windows origins.
using Win32PageAllocator = SystemPageAllocator;

}  // namespace kst
