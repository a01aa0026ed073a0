#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/sets/settings.h"

namespace kst {

struct TextureInfo;

// Width and height of a texture as it lies in an atlas, without pad texels.
struct Footprint {
    int32_t width = 0;
    int32_t height = 0;
};

// One texture as a set uses it. A value record: sets, insertion passes and placements all hold copies.
struct TextureRef {
    int32_t forced_width = -1;  // resize target; 0 or less means the image's own size
    int32_t forced_height = -1;
    int32_t pad_texels_u = 0;  // pad texels left and right of the texture
    int32_t pad_texels_v = 0;  // pad texels above and below the texture
    int32_t rotation = 0;      // quarter turns in degrees: 0, 90, 180 or 270
    MipFilter mip_filter = MipFilter::KAISER_GAMMA;
    std::string category;
    std::string rename_to;  // output name; empty when not given
    TextureInfo* info = nullptr;  // owned by the texture index, which outlives every reference
    float texel_offset = 0.5f;

    // Image size, forced size where given, swapped at 90 and 270 degrees; no pads.
    Footprint footprint() const;
};

// True when the rotation turns the texture on its side (90 or 270 degrees).
bool rotation_swaps_axes(int32_t rotation);

// Width times height of the footprint, in 64 bits so that no size can overflow it.
int64_t footprint_area(const TextureRef& texture);

// Sum of the footprint areas of a list; 0 for an empty list.
int64_t total_footprint_area(const std::vector<TextureRef>& textures);

}  // namespace kst
