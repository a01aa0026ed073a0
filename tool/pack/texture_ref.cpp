/*
 * Derives a texture's size in the atlas, then builds single and summed areas on it.
 */
#include "tool/pack/texture_ref.h"

#include <utility>

#include "tool/index/texture_info.h"

namespace kst {

bool rotation_swaps_axes(int32_t rotation) {
    return rotation == 90 || rotation == 270;
}

Footprint TextureRef::footprint() const {
    // Read even when both sizes are forced, so info must be set.
    Footprint size{info->file.width, info->file.height};
    if (forced_width > 0) {
        size.width = forced_width;
    }
    if (forced_height > 0) {
        size.height = forced_height;
    }
    // Swapping last keeps forced sizes in the image's unrotated axes: forced 64 by 32 at 90
    // degrees gives 32 by 64.
    if (rotation_swaps_axes(rotation)) {
        std::swap(size.width, size.height);
    }
    return size;
}

int64_t footprint_area(const TextureRef& texture) {
    const Footprint size = texture.footprint();
    // The cast comes before the product, which would otherwise be computed in 32 bits.
    return static_cast<int64_t>(size.width) * size.height;
}

int64_t total_footprint_area(const std::vector<TextureRef>& textures) {
    int64_t total = 0;
    for (const TextureRef& texture : textures) {
        total += footprint_area(texture);
    }
    return total;
}

}  // namespace kst
