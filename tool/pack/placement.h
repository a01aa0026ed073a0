#pragma once

#include <cstdint>

#include "tool/sets/texture_ref.h"

namespace sheetcook {

// A half-open rectangle of texels: columns x .. x + width - 1, rows y .. y + height - 1 (y grows downwards).
struct Box {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// True when the two boxes share at least one texel; boxes that only touch along an edge do not overlap.
bool rects_overlap(const Box& a, const Box& b);

// One texture put into an atlas. The box holds the texture and its pad texels; on a tiled axis it spans the
// atlas instead.
struct Placement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool tiled_u = false;  // the texture's tiling flags after rotation
    bool tiled_v = false;
    TextureRef texture;  // the reference as it was inserted

    Box box() const { return Box{x, y, width, height}; }
};

}  // namespace sheetcook
