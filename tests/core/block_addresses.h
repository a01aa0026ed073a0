#pragma once

#include <cstddef>
#include <cstdint>

// Where allocators put their blocks: addresses as numbers, for alignment and page-placement checks.
namespace kst::testing {

constexpr std::size_t page = 4096;

inline std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }
inline std::size_t offset_in_page(const void* pointer) { return address(pointer) % page; }

}  // namespace kst::testing
