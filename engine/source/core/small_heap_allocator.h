#pragma once

#include <string>
#include <vector>

#include "core/allocator.h"

namespace kst {

// Small blocks of variable size in 4 KB pages. Block boundaries and in-use flags live in a bitmap at the start
// of each page, so a block needs no header and its size comes from the bitmap. Free blocks sit on one list
// per size class (class c: exactly c * granularity bytes) or on the list of large blocks (longer than the
// largest size); they are split on demand and merged with free neighbours on release.
//
// The bitmap has one bit per unit of the page. For a block starting at unit u, bit u (the boundary) is
// always set and bit u + 1 is set while the block is handed out; every block is at least two units, so a
// free block can hold its two list links.
class SmallHeapAllocator final : public Allocator {
public:
    // Sizes are rounded to multiples of a pointer, so every block is aligned for any object of its size.
    static constexpr std::size_t quantum = sizeof(void*);

    // `granularity` is a power of two and a multiple of the quantum and `largest` a multiple of the granularity. Reserves
    // `address_space` bytes through `pages`, or the largest smaller range granted (PageAllocator::reserve_largest);
    // an allocator granted none serves nothing.
    SmallHeapAllocator(int32_t largest, int32_t granularity, PageAllocator* pages, std::size_t address_space);

    bool can_allocate(std::size_t size) const noexcept override;
    bool owns(const void* pointer) const noexcept override;
    void* allocate(std::size_t size) noexcept override;
    void free(void* pointer) noexcept override;
    int64_t print_statistics(std::ostream& out, int32_t detail) const override;

    int32_t unit() const { return unit_; }
    int32_t bitmap_bytes() const { return bitmap_bytes_; }
    int32_t granularity() const { return granularity_; }
    // Free blocks on the list of class c, and blocks handed out under it.
    int32_t free_count(int32_t size_class) const { return counts_[size_class]; }
    int32_t in_use(int32_t size_class) const { return in_use_[size_class]; }
    int32_t large_count() const { return large_count_; }
    // The size of the block at `block` by the bitmap.
    std::size_t block_size(const void* block) const;
    bool is_in_use(const void* block) const;
    int64_t used() const { return used_; }
    int64_t peak() const { return peak_; }
    const void* range_begin() const { return range_begin_; }
    const void* range_end() const { return range_end_; }
    const void* next_page() const { return next_page_; }

    // Walks every page's bitmap and every list and describes the first inconsistency found; empty when all
    // is well.
    std::string verify() const;

private:
    std::size_t first_block_unit() const { return static_cast<std::size_t>(bitmap_bytes_) >> unit_shift_; }
    std::size_t units_per_page() const;
    std::size_t unit_index_of(const void* block) const {
        return (reinterpret_cast<std::uintptr_t>(block) & (4096 - 1)) >> unit_shift_;
    }
    std::size_t class_of(std::size_t size) const { return size >> granularity_shift_; }
    void push(std::size_t size, void* block);
    void remove(std::size_t size, void* block);
    void* previous_block(void* block) const;
    void* take(std::size_t size_class);
    bool split(std::size_t larger_class, std::size_t size);
    void carve(std::size_t size);
    bool add_page();

    std::vector<void*> heads_;
    std::vector<int32_t> counts_;
    std::vector<int32_t> in_use_;
    unsigned char* range_begin_ = nullptr;
    unsigned char* range_end_ = nullptr;
    int32_t granularity_;
    int32_t bitmap_bytes_;
    int32_t unit_;
    void* large_head_ = nullptr;
    int32_t large_count_ = 0;
    unsigned char* next_page_ = nullptr;
    int32_t largest_;
    int64_t used_ = 0;
    int64_t peak_ = 0;
    PageAllocator* pages_;
    // Unit and granularity are powers of two: positions and classes are shifts, not divisions.
    int32_t unit_shift_ = 0;
    int32_t granularity_shift_ = 0;
};

}  // namespace kst
