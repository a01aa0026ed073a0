#pragma once

#include <cstdint>
#include <type_traits>

namespace kst {

// A colour of four float channels, each nominally 0 to 1.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    // Packed as 0xAARRGGBB: each channel clamped to 0 to 1, times 255, truncated. A NaN channel packs as 0.
    static uint32_t to_argb(const Color& color);

    friend bool operator==(const Color&, const Color&) = default;
};

static_assert(sizeof(Color) == 16 && std::is_trivially_copyable_v<Color>);

}  // namespace kst
