#pragma once

#include <string>
#include <vector>

#include "core/allocator.h"

namespace kst {

// Tiny fixed-size objects in 4 KB pages. Every page holds slots of one size, so a slot needs no header: the
// page header, found by rounding the address down to 4 KB, tells the slot size.
//
// Size class c serves slots of c * quantum bytes, up to the largest size. Freed slots are reused last in,
// first out, before the class's bump pointer; a page whose last slot is freed goes on the free-page list and
// is reused by the next class that needs a page, before any new page is committed.
class SlotAllocator final : public Allocator {
public:
    // Slots are multiples of a pointer, so a free slot can hold its list link and every slot is aligned for
    // any object of its size.
    static constexpr std::size_t quantum = sizeof(void*);
    static constexpr std::size_t page_header_bytes = 16;

    // Reserves `address_space` bytes through `pages`, or the largest smaller range granted
    // (PageAllocator::reserve_largest); an allocator granted none serves nothing.
    SlotAllocator(int32_t largest, PageAllocator* pages, std::size_t address_space);

    bool can_allocate(std::size_t size) const noexcept override;
    bool owns(const void* pointer) const noexcept override;
    void* allocate(std::size_t size) noexcept override;
    void free(void* pointer) noexcept override;
    int64_t print_statistics(std::ostream& out, int32_t detail) const override;

    // Slots that fit whole in one page of `slot_size`-byte slots.
    static constexpr std::size_t slots_per_page(std::size_t slot_size) {
        return (4096 - page_header_bytes) / slot_size;
    }

    int32_t live(int32_t size_class) const { return live_[size_class]; }
    int32_t peak(int32_t size_class) const { return peak_[size_class]; }
    int32_t free_page_count() const { return free_page_count_; }
    const void* bump_pointer(int32_t size_class) const { return bump_[size_class]; }
    const void* range_begin() const { return range_begin_; }
    const void* range_end() const { return range_end_; }
    const void* next_page() const { return next_page_; }

    // Walks every page and list and describes the first inconsistency found; empty when all is well.
    std::string verify() const;

private:
    bool take_page(int32_t size_class, std::size_t slot_size) noexcept;
    void release_page(unsigned char* page, int32_t size_class) noexcept;

    std::vector<void*> free_heads_;
    std::vector<unsigned char*> bump_;
    std::vector<int32_t> live_;
    std::vector<int32_t> peak_;
    unsigned char* range_begin_ = nullptr;
    unsigned char* range_end_ = nullptr;
    unsigned char* next_page_ = nullptr;
    void* free_pages_ = nullptr;
    int32_t free_page_count_ = 0;
    int32_t largest_;
    PageAllocator* pages_;
};

}  // namespace kst
