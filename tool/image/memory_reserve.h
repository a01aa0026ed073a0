#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Room held back for a run whose memory runs out. FreeImage makes each bitmap's metadata table with an allocation it
// does not check and cannot release a bitmap without one, even on its own failure paths. While a MemoryReserve lives, an allocation that fails while the room is held
// (the new handler is asked, or FreeImage reports one) gives the room back and is tried again, so that a run fails
// only where it would fail without the room. Once given back, the room is not taken again: taken back while other
// threads work, it would take the memory their own retries need. An allocation that fails with no room left to give
// back means memory has run out: from then on every FreeImage call of the image pipeline refuses with std::bad_alloc
// before it starts.
namespace sheetcook {

class MemoryReserve {
public:
    static constexpr std::size_t default_bytes = std::size_t{16} << 20;

    // Reserves the address space (as much of it as fits, down to 1 MiB) and installs the new handler that gives it
    // back; without the room the run goes on without a reserve.
    explicit MemoryReserve(std::size_t bytes = default_bytes);
    // Gives back what is still held and the previous new handler.
    ~MemoryReserve();
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;

private:
    std::new_handler previous_;
};

// The bytes the live reserve still holds.
std::size_t reserved_bytes();

// Whether an allocation has failed since the reserve was made.
bool memory_ran_out();

// Marks memory as run out and gives the reserve back (nothing while no reserve lives).
void note_memory_ran_out() noexcept;

// For work FreeImage refused, perhaps for want of memory: gives the room back and says whether it held any, so that
// the work may be tried once more before memory counts as run out.
bool give_back_reserve_to_retry() noexcept;

// Throws std::bad_alloc once memory has run out.
void refuse_when_memory_ran_out();

}  // namespace sheetcook
