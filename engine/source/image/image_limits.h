#pragma once

#include <cstdint>
#include <optional>

namespace kst {

// Caps on what an image file may ask the readers to allocate or walk: texture files are untrusted input.
namespace image_limits {
inline constexpr uint32_t max_side = 65536;               // pixels per side
inline constexpr uint64_t max_buffer_bytes = 1ull << 30;  // any one buffer a reader allocates
inline constexpr uint32_t max_levels = 32;                // mip levels per face
inline constexpr uint32_t palette_entries = 256;          // entries a palette index can reach
}  // namespace image_limits

// Products and sums that report overflow of 64 bits instead of wrapping.
inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
    uint64_t result;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

inline std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
    uint64_t result;
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

}  // namespace kst
