#pragma once

#include <cstdint>
#include <vector>

#include "tool/image/fi_bitmap.h"

// Pixel work on the images an atlas is composed of: filling, pasting, extending edges into pads, corner tags and
// tints. Rectangles are given by their top-left texel, y counted from the top.
namespace sheetcook {

// A new width x height bitmap whose every texel is the colour (channels 0..1, truncated to bytes) with alpha 0.
Bitmap filled_bitmap(int32_t width, int32_t height, const float (&rgb)[3]);

// Pastes the whole source with its top-left corner at (x, y). A source that does not fit is left out, as
// FreeImage leaves it: on the small levels of an atlas whose size is not a power of two, a placement near the
// right or bottom edge can start beyond the level's last texel.
void paste_bitmap(FIBITMAP* target, FIBITMAP* source, int32_t x, int32_t y);

// One paste of a composition: the whole source with its top-left corner at (x, y) as paste_bitmap pastes it, then
// with `tag` the corners of that rectangle turned as tag_corners turns them.
struct Paste {
    FIBITMAP* source = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    bool tag = false;
};

// Makes the pastes in order with the target's rows shared out over the image workers: every texel ends as the last
// paste covering it leaves it, as when the pastes are made one after another.
void apply_pastes(FIBITMAP* target, const std::vector<Paste>& pastes);

// Turns the four corner texels of the rectangle opaque red; a corner outside the bitmap is left alone.
void tag_corners(FIBITMAP* bitmap, int32_t x, int32_t y, int32_t width, int32_t height);

// Copies the edge texels of the area from (x0, y0) up to but not including (x1, y1) into pad_u columns left and
// right of it and pad_v rows above and below it, and its corner texels into the corners of the pads.
void extend_edges(FIBITMAP* bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pad_u, int32_t pad_v);

// Moves every texel's red, green and blue towards the tint by the weight (0..1); alpha is kept.
void tint_image(FIBITMAP* bitmap, int32_t red, int32_t green, int32_t blue, float weight);

}  // namespace sheetcook
