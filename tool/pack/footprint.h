#pragma once

#include <cstdint>
#include <vector>

#include "tool/sets/texture_ref.h"

namespace sheetcook {

// Width and height of a texture as it lies in an atlas, without pad texels.
struct Footprint {
    int32_t width = 0;
    int32_t height = 0;
};

// Image size, forced size where given, swapped at 90 and 270 degrees; no pads.
Footprint footprint(const TextureRef& texture);

// True when the rotation turns the texture on its side (90 or 270 degrees).
bool rotation_swaps_axes(int32_t rotation);

// Width times height of the footprint, in 64 bits so that no size can overflow it.
int64_t footprint_area(const TextureRef& texture);

// Sum of the footprint areas of a list; 0 for an empty list.
int64_t total_footprint_area(const std::vector<TextureRef>& textures);

}  // namespace sheetcook
