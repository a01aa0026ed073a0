#pragma once

#include "core/allocator.h"

namespace kst {

// The catch-all end of the chain over the C run-time heap. Takes every request and owns every pointer that
// the allocators before it do not.
//
// A block starts 16 bytes into its run-time block; the 16 bytes before it hold the requested size and the
// run-time pointer. Its statistics count each block as the request, the 16 bytes of slack and 20 bytes of the
// run-time heap's own overhead.
class MallocAllocator final : public Allocator {
public:
    static constexpr std::size_t slack_bytes = 16;
    static constexpr int64_t heap_overhead_bytes = 20;

    constexpr MallocAllocator() noexcept = default;

    bool can_allocate(std::size_t size) const noexcept override;
    bool owns(const void* pointer) const noexcept override;
    // Null when the run-time heap is exhausted or the size cannot be served at all.
    void* allocate(std::size_t size) noexcept override;
    void free(void* pointer) noexcept override;
    int64_t print_statistics(std::ostream& out, int32_t detail) const override;

    // A block aligned to `alignment` (a power of two); released through free like any other block.
    void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept;

    int64_t used() const noexcept { return used_; }
    int64_t peak() const noexcept { return peak_; }

private:
    int64_t used_ = 0;
    int64_t peak_ = 0;
};

}  // namespace kst
