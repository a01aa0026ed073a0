/*
 * Builds and empties the level container; appending and access are inline in the header.
 */
#include "tool/dxt/dxt_kit.h"

#include <algorithm>

namespace dxtkit {

DxtImage::DxtImage(uint32_t width, uint32_t height, uint32_t level_count) {
    levels_.resize(level_count);
    for (uint32_t k = 0; k < level_count; ++k) {
        DxtLevel& level = levels_[k];
        // Shifting a 32-bit value by 32 or more is undefined, so levels from 32 on are simply 1 x
        // 1.
        level.width = k < 32 ? std::max<uint32_t>(1, width >> k) : 1;
        level.height = k < 32 ? std::max<uint32_t>(1, height >> k) : 1;
        level.rgba.assign(static_cast<std::size_t>(level.width) * level.height * 4, 0);
    }
}

void DxtImage::clear() {
    levels_.clear();
    cube_ = false;
}

}  // namespace dxtkit
