/*
 * Composes images out of 32-bit bitmaps by filling, pasting, padding edges, marking corners and
 * tinting. Fills, tints and paste lists are split into bands of rows, while single pastes, corner
 * tags and edge extension run directly on the calling thread. Both ways of pasting go through one
 * row-range helper, which a single paste calls with the full height and a paste list calls once
 * per paste in each band. Sources are borrowed as raw pointers, so they must outlive the call that
 * pastes them.
 */
#include "tool/image/image_composition.h"

#include <algorithm>

#include "tool/image/parallel_bands.h"

namespace sheetcook {

namespace {

// for_each_texel with the rows shared out over the image workers; `visit` touches only the texel it is given.
template <typename Visit>
void for_each_texel_in_bands(FIBITMAP* bitmap, double work_per_texel, Visit visit) {
    const int32_t width = bitmap_width(bitmap);
    // The cost passed on is that of a whole row, since rows are what the bands divide. Rows here
    // are scan lines from the bottom, which is harmless because the visitor never learns its
    // position.
    for_each_band(bitmap_height(bitmap), 1, work_per_texel * width, [&](int64_t begin, int64_t end) {
        for (auto y = static_cast<int32_t>(begin); y < end; ++y) {
            uint8_t* bgra = scan_line_texel(bitmap, 0, y);
            for (int32_t x = 0; x < width; ++x, bgra += 4) {
                visit(bgra);
            }
        }
    });
}

// A byte from a value on the byte scale: truncated toward zero, clamped to 0..255.
uint8_t truncated_byte(float value) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
    // be undefined.
    if (!(value > 0.0f)) {
        return 0;
    }
    // Nothing is rounded: a channel of 0.5 becomes 127.5 and then 127.
    return value >= 255.0f ? 255 : static_cast<uint8_t>(value);
}

// A colour channel of 0..1 as a byte.
uint8_t colour_byte(float value) { return truncated_byte(value * 255.0f); }

// A texel outside the bitmap is left alone.
void set_tag_colour(FIBITMAP* bitmap, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= bitmap_width(bitmap) || y >= bitmap_height(bitmap)) {
        return;
    }
    uint8_t* bgra = texel(bitmap, x, y);
    bgra[FI_RGBA_BLUE] = 0;
    bgra[FI_RGBA_GREEN] = 0;
    bgra[FI_RGBA_RED] = 255;
    bgra[FI_RGBA_ALPHA] = 255;
}

}  // namespace

Bitmap filled_bitmap(int32_t width, int32_t height, const float (&rgb)[3]) {
    Bitmap bitmap = allocate_bitmap(width, height);
    uint8_t fill[4];
    fill[FI_RGBA_RED] = colour_byte(rgb[0]);
    fill[FI_RGBA_GREEN] = colour_byte(rgb[1]);
    fill[FI_RGBA_BLUE] = colour_byte(rgb[2]);
    fill[FI_RGBA_ALPHA] = 0;
    for_each_texel_in_bands(bitmap.get(), 1.0, [&fill](uint8_t* bgra) { std::copy(fill, fill + 4, bgra); });
    return bitmap;
}

namespace {

// The rows [row_begin, row_end) (from the top) of a paste_bitmap.
void paste_rows(FIBITMAP* target, FIBITMAP* source, int32_t x, int32_t y, int32_t row_begin, int32_t row_end) {
    if (source == nullptr) {
        return;
    }
    const int32_t width = bitmap_width(source);
    const int32_t height = bitmap_height(source);
    // The test uses the whole source and not just the rows asked for, so every band of a paste
    // list reaches the same verdict and no source is pasted in part.
    if (x < 0 || y < 0 || x + width > bitmap_width(target) || y + height > bitmap_height(target)) {
        return;
    }
    // Clips the band to the source's own rows. With y = 10, height = 8 and a band of [12, 16),
    // source rows 2 to 5 land on target rows 12 to 15; a band that misses the source gives first
    // >= end and copies nothing.
    const int32_t first = std::max(0, row_begin - y);
    const int32_t end = std::min(height, row_end - y);
    for (int32_t row = first; row < end; ++row) {
        std::copy_n(texel(source, 0, row), 4 * static_cast<std::size_t>(width), texel(target, x, y + row));
    }
}

// The corners of tag_corners within the rows [row_begin, row_end).
void tag_corner_rows(FIBITMAP* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, int32_t row_begin,
                     int32_t row_end) {
    // With a height of 1 both entries name the same row, which is then just coloured twice.
    for (const int32_t row : {y, y + height - 1}) {
        if (row >= row_begin && row < row_end) {
            set_tag_colour(bitmap, x, row);
            set_tag_colour(bitmap, x + width - 1, row);
        }
    }
}

}  // namespace

// FreeImage's paste of one 32-bit bitmap into another with an alpha of 256: rows copied whole, and nothing at all of
// a source that does not fit.
void paste_bitmap(FIBITMAP* target, FIBITMAP* source, int32_t x, int32_t y) {
    paste_rows(target, source, x, y, 0, bitmap_height(target));
}

void apply_pastes(FIBITMAP* target, const std::vector<Paste>& pastes) {
    const int32_t height = bitmap_height(target);
    double texels = 0.0;
    for (const Paste& paste : pastes) {
        if (paste.source != nullptr) {
            texels += static_cast<double>(bitmap_width(paste.source)) * bitmap_height(paste.source);
        }
    }
    // The cost per row is the average of pasted texels over the target's height; max keeps an
    // empty target from dividing by zero.
    for_each_band(height, 1, texels / std::max(1, height), [&](int64_t begin, int64_t end) {
        const auto first = static_cast<int32_t>(begin);
        const auto last = static_cast<int32_t>(end);
        // Each band walks the full list in order, so a later paste overwrites both the texels and
        // the tags of an earlier one. Tags do not depend on the paste having fitted: corners that
        // lie inside the target are still coloured.
        for (const Paste& paste : pastes) {
            paste_rows(target, paste.source, paste.x, paste.y, first, last);
            if (paste.tag && paste.source != nullptr) {
                tag_corner_rows(target, paste.x, paste.y, bitmap_width(paste.source), bitmap_height(paste.source),
                                first, last);
            }
        }
    });
}

void tag_corners(FIBITMAP* bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    tag_corner_rows(bitmap, x, y, width, height, 0, bitmap_height(bitmap));
}

void extend_edges(FIBITMAP* bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pad_u, int32_t pad_v) {
    // The strips are one texel thick. With x0 = 4, x1 = 8 and pad_u = 2, column 4 is repeated into
    // columns 3 and 2, and column 7 into 8 and 9. An empty strip comes back null, which the paste
    // skips.
    const Bitmap left = copy_rectangle(bitmap, x0, y0, x0 + 1, y1);
    const Bitmap right = copy_rectangle(bitmap, x1 - 1, y0, x1, y1);
    const Bitmap top = copy_rectangle(bitmap, x0, y0, x1, y0 + 1);
    const Bitmap bottom = copy_rectangle(bitmap, x0, y1 - 1, x1, y1);
    for (int32_t i = 0; i < pad_u; ++i) {
        paste_bitmap(bitmap, left.get(), x0 - 1 - i, y0);
        paste_bitmap(bitmap, right.get(), x1 + i, y0);
    }
    for (int32_t j = 0; j < pad_v; ++j) {
        paste_bitmap(bitmap, top.get(), x0, y0 - 1 - j);
        paste_bitmap(bitmap, bottom.get(), x0, y1 + j);
    }
    // The pastes above wrote only outside the area, so its corner texels still hold their original
    // values here.
    const Bitmap top_left = copy_rectangle(bitmap, x0, y0, x0 + 1, y0 + 1);
    const Bitmap top_right = copy_rectangle(bitmap, x1 - 1, y0, x1, y0 + 1);
    const Bitmap bottom_left = copy_rectangle(bitmap, x0, y1 - 1, x0 + 1, y1);
    const Bitmap bottom_right = copy_rectangle(bitmap, x1 - 1, y1 - 1, x1, y1);
    for (int32_t i = 0; i < pad_u; ++i) {
        for (int32_t j = 0; j < pad_v; ++j) {
            paste_bitmap(bitmap, top_left.get(), x0 - 1 - i, y0 - 1 - j);
            paste_bitmap(bitmap, top_right.get(), x1 + i, y0 - 1 - j);
            paste_bitmap(bitmap, bottom_left.get(), x0 - 1 - i, y1 + j);
            paste_bitmap(bitmap, bottom_right.get(), x1 + i, y1 + j);
        }
    }
}

void tint_image(FIBITMAP* bitmap, int32_t red, int32_t green, int32_t blue, float weight) {
    // Each channel becomes old * (1 - weight) + tint * weight: a red of 100 tinted towards 200 at
    // 0.25 gives 75 + 50 = 125. The tint's share is the same for every texel, so it is worked out
    // once.
    const float keep = 1.0f - weight;
    const float tint_red = static_cast<float>(red) * weight;
    const float tint_green = static_cast<float>(green) * weight;
    const float tint_blue = static_cast<float>(blue) * weight;
    for_each_texel_in_bands(bitmap, 4.0, [=](uint8_t* bgra) {
        bgra[FI_RGBA_RED] = truncated_byte(static_cast<float>(bgra[FI_RGBA_RED]) * keep + tint_red);
        bgra[FI_RGBA_GREEN] = truncated_byte(static_cast<float>(bgra[FI_RGBA_GREEN]) * keep + tint_green);
        bgra[FI_RGBA_BLUE] = truncated_byte(static_cast<float>(bgra[FI_RGBA_BLUE]) * keep + tint_blue);
    });
}

}  // namespace sheetcook
