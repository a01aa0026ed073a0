#pragma once

#include <cstdint>
#include <string>

#include "tool/image/image_formats.h"
#include "tool/sets/shared_text.h"

namespace sheetcook {

struct TextureInfo;

// One texture as a set uses it. A value record: sets, insertion passes and placements all hold copies.
struct TextureRef {
    int32_t forced_width = -1;  // resize target; 0 or less means the image's own size
    int32_t forced_height = -1;
    int32_t pad_texels_u = 0;  // pad texels left and right of the texture
    int32_t pad_texels_v = 0;  // pad texels above and below the texture
    int32_t rotation = 0;      // quarter turns in degrees: 0, 90, 180 or 270
    MipFilter mip_filter = MipFilter::KAISER_GAMMA;
    SharedText category;
    std::string rename_to;        // output name; empty when not given
    TextureInfo* info = nullptr;  // owned by the texture index, which outlives every reference
    float texel_offset = 0.5f;
};

}  // namespace sheetcook
