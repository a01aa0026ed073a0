/*
 * Works out the size a texture takes up in an atlas, before pads, and sums such areas over a list.
 * The texture's info must be set, as it is read unchecked.
 */
#include "tool/pack/footprint.h"

#include <utility>

#include "tool/index/texture_info.h"

namespace sheetcook {

bool rotation_swaps_axes(int32_t rotation) { return rotation == 90 || rotation == 270; }

Footprint footprint(const TextureRef& texture) {
    Footprint size{texture.info->file.width, texture.info->file.height};
    if (texture.forced_width > 0) {
        size.width = texture.forced_width;
    }
    if (texture.forced_height > 0) {
        size.height = texture.forced_height;
    }
    // Swapping comes after the forced sizes, which therefore follow the image's axes: 64x32 with
    // forced width 100, turned by 90 degrees, gives 32x100.
    if (rotation_swaps_axes(texture.rotation)) {
        std::swap(size.width, size.height);
    }
    return size;
}

int64_t footprint_area(const TextureRef& texture) {
    const Footprint size = footprint(texture);
    return static_cast<int64_t>(size.width) * size.height;
}

int64_t total_footprint_area(const std::vector<TextureRef>& textures) {
    int64_t total = 0;
    for (const TextureRef& texture : textures) {
        total += footprint_area(texture);
    }
    return total;
}

}  // namespace sheetcook
