#pragma once

#include <cstdint>

namespace kst {

// A pixel layout code, 0 to 26; pixel_format.h describes each code.
using PixelFormat = uint32_t;

// What a producer says of its largest level: the pixel layout and the size.
struct ImageInfo {
    PixelFormat format = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const ImageInfo&) const = default;
};

}  // namespace kst
