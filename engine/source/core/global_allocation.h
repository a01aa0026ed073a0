#pragma once

#include <cstddef>
#include <span>

#include "core/allocator.h"

// The engine routes the process's global allocation operators through its allocator chain unless the build
// switches that off. Sanitizers bring their own operators, so a sanitizer build always keeps the runtime's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KST_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(leak_sanitizer)
#define KST_SANITIZER_BUILD 1
#endif
#endif
#ifndef KST_SANITIZER_BUILD
#define KST_SANITIZER_BUILD 0
#endif

#if defined(KST_REPLACE_GLOBAL_NEW) && KST_REPLACE_GLOBAL_NEW && !KST_SANITIZER_BUILD
#define KST_GLOBAL_OPERATORS_REPLACED 1
#else
#define KST_GLOBAL_OPERATORS_REPLACED 0
#endif

namespace kst {

// Whether `new` and `delete` of this program go through the chain.
inline constexpr bool global_operators_replaced = KST_GLOBAL_OPERATORS_REPLACED != 0;

// The chain is built by the first allocation: slot allocator (up to 8 bytes), small heap (up to 512 bytes,
// granularity 16), small heap (up to 512 bytes, granularity 8), malloc allocator. A request goes to the first
// allocator that takes its size; when that one has no memory left it falls through to the next that takes it.
inline constexpr int32_t chain_slot_largest = 8;
inline constexpr int32_t chain_heap_largest = 512;
inline constexpr std::size_t chain_slot_address_space = 64u << 20;
inline constexpr std::size_t chain_coarse_heap_address_space = 256u << 20;
inline constexpr std::size_t chain_fine_heap_address_space = 192u << 20;
// Room in the registry; the program registers four.
inline constexpr std::size_t allocator_registry_capacity = 20;

// A block of at least `size` bytes (0 is served as 1). Throws kst::ErrorWithCStack "Out of memory allocating
// N bytes" when no allocator can serve it.
void* global_allocate(std::size_t size);
// Returns a block to the allocator that owns it; null is ignored.
void global_free(void* pointer) noexcept;

// As global_allocate, but null when nothing can serve the request.
void* try_global_allocate(std::size_t size) noexcept;
// A block aligned to `alignment` (a power of two), or null; released with global_free.
void* try_global_allocate_aligned(std::size_t size, std::size_t alignment) noexcept;

// Appends an allocator to the chain, or puts it in front. False when the registry is full.
bool register_allocator_last(Allocator* allocator) noexcept;
bool register_allocator_first(Allocator* allocator) noexcept;

// The chain in order, for reports such as every allocator's statistics. Building it is the first
// allocation's job; this only reads it.
std::span<Allocator* const> allocator_registry() noexcept;
bool allocator_registry_exists() noexcept;
void lock_allocators() noexcept;
void unlock_allocators() noexcept;

// The bytes that the allocation operators of this process hold now: the chain's count where the chain serves
// them, the sanitizer's in a sanitizer build; -1 where neither counts them. For measuring what a piece of work
// keeps allocated.
int64_t global_bytes_in_use() noexcept;

}  // namespace kst
