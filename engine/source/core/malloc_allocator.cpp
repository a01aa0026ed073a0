#include "core/malloc_allocator.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

#include "core/allocator_statistics.h"

namespace kst {

// The run-time heap aligns every block for any fundamental type: 16 bytes here, so the slack in front of
// the block always covers both header words.
static_assert(alignof(std::max_align_t) >= MallocAllocator::slack_bytes);

namespace {

constexpr std::size_t largest_request = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 2;

struct BlockHeader {
    std::size_t size;
    void* run_time_block;
};
static_assert(sizeof(BlockHeader) == MallocAllocator::slack_bytes);

}  // namespace

bool MallocAllocator::can_allocate(std::size_t) const noexcept { return true; }

bool MallocAllocator::owns(const void*) const noexcept { return true; }

void* MallocAllocator::allocate(std::size_t size) noexcept { return allocate_aligned(size, slack_bytes); }

void* MallocAllocator::allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
    if (alignment < slack_bytes) alignment = slack_bytes;
    // Sizes this large can never be served; refusing them keeps the arithmetic below from wrapping.
    if (size > largest_request || alignment > largest_request) return nullptr;
    void* run_time_block = std::malloc(size + alignment);
    if (run_time_block == nullptr) return nullptr;

    const auto base = reinterpret_cast<std::uintptr_t>(run_time_block);
    const std::uintptr_t block = (base + slack_bytes + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    const BlockHeader header{size, run_time_block};
    std::memcpy(reinterpret_cast<void*>(block - sizeof header), &header, sizeof header);

    used_ += static_cast<int64_t>(size) + static_cast<int64_t>(slack_bytes) + heap_overhead_bytes;
    if (used_ > peak_) peak_ = used_;
    return reinterpret_cast<void*>(block);
}

void MallocAllocator::free(void* pointer) noexcept {
    BlockHeader header;
    std::memcpy(&header, static_cast<char*>(pointer) - sizeof header, sizeof header);
    // The stored request gives back exactly what the allocation counted.
    used_ -= static_cast<int64_t>(header.size) + static_cast<int64_t>(slack_bytes) + heap_overhead_bytes;
    std::free(header.run_time_block);
}

int64_t MallocAllocator::print_statistics(std::ostream& out, int32_t detail) const {
    if (detail == 0) {
        out << "Malloc allocator:    " << format_report_bytes(used_) << std::endl;
    } else {
        out << "Malloc allocator\n---------------\n";
        out << "Used memory:      " << format_report_bytes(used_) << std::endl;
        out << "Max used memory:  " << format_report_bytes(peak_) << "\n\n";
    }
    return used_;
}

}  // namespace kst
