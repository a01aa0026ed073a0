#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace kst {

// One link of the allocator chain. Allocators live for the whole process and are never destroyed through
// this interface.
//
// can_allocate and owns are called outside the chain's lock: they may read only what never changes after
// construction. allocate and free run inside the lock.
class Allocator {
public:
    // Whether this allocator takes a request of `size` bytes.
    virtual bool can_allocate(std::size_t size) const noexcept = 0;
    // Whether `pointer` lies in memory that this allocator hands out.
    virtual bool owns(const void* pointer) const noexcept = 0;
    // A block of at least `size` bytes, or null when this allocator cannot serve it (its address space is
    // used up, the system refused memory); the chain then asks the next allocator.
    virtual void* allocate(std::size_t size) noexcept = 0;
    // Returns a block that this allocator handed out.
    virtual void free(void* pointer) noexcept = 0;
    // Writes a report and returns the number of bytes in use; `detail` 0 gives one line.
    virtual int64_t print_statistics(std::ostream& out, int32_t detail) const = 0;

protected:
    constexpr Allocator() noexcept = default;
    ~Allocator() = default;
};

// The source of address space for the page-based allocators: they reserve one range up front and commit
// it page by page.
class PageAllocator {
public:
    // Reserves a contiguous range without backing memory; returns its base, or null.
    virtual void* reserve(std::size_t bytes) noexcept = 0;
    // Makes [address, address + bytes) readable and writable (whole 4 KB pages); false when refused.
    virtual bool commit(void* address, std::size_t bytes) noexcept = 0;

    // The smallest range worth reserving once the full size is refused.
    static constexpr std::size_t least_reservation_bytes = 2u << 20;
    // Reserves `bytes` (whole pages) or, when that is refused, the largest of its halvings that is granted, down
    // to least_reservation_bytes: a process whose address space is limited still gets a smaller range. Sets
    // `bytes` to the size reserved; null (and 0) when nothing was granted.
    void* reserve_largest(std::size_t& bytes) noexcept;

protected:
    constexpr PageAllocator() noexcept = default;
    ~PageAllocator() = default;
};

}  // namespace kst
