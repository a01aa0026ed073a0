#pragma once

#include <cstddef>

namespace kst::platform {

// The page size in which the engine's allocators commit memory.
inline constexpr std::size_t page_bytes = 4096;

// Reserves `bytes` of address space without backing memory. Returns the page-aligned base, or null when the
// system refuses (never the system's own failure marker).
void* reserve_address_space(std::size_t bytes) noexcept;

// The most address space the process may hold (its soft limit); the largest size_t when unlimited. A
// reservation counts against it in full when made, however few of its pages are committed later.
std::size_t address_space_limit() noexcept;

// Makes the pages of [address, address + bytes) readable and writable; they read as zero at first. Returns
// false when the system refuses.
bool commit_pages(void* address, std::size_t bytes) noexcept;

// Gives a reservation back to the system. The engine's allocators keep theirs for the life of the process;
// this is for allocators that are made and dropped, as in tests.
void release_address_space(void* base, std::size_t bytes) noexcept;

}  // namespace kst::platform
