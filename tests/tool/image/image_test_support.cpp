/*
 * Builds test images in memory or as DDS and TGA bytes, and turns what the loader does with a file
 * into values a test can compare. Bitmaps are filled and read back through the same texel
 * addressing, so a pattern written here can be checked after a load. Loader calls run inside one
 * wrapper that turns a refusal into its text, and the load and size checks are built on it.
 */
#include "image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/image_files.h"
#include "tool/image/texture_loader.h"

namespace sheetcook::testing {

Bitmap make_bitmap(int32_t width, int32_t height, const std::function<Rgba(int32_t, int32_t)>& rule) {
    Bitmap bitmap = allocate_bitmap(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgba c = rule(x, y);
            uint8_t* bgra = texel(bitmap.get(), x, y);
            // Channels go through FreeImage's index constants, since their byte order depends on
            // the platform.
            bgra[FI_RGBA_RED] = c.r;
            bgra[FI_RGBA_GREEN] = c.g;
            bgra[FI_RGBA_BLUE] = c.b;
            bgra[FI_RGBA_ALPHA] = c.a;
        }
    }
    return bitmap;
}

Rgba texel_at(FIBITMAP* bitmap, int32_t x, int32_t y) {
    const uint8_t* bgra = texel(bitmap, x, y);
    return Rgba{bgra[FI_RGBA_RED], bgra[FI_RGBA_GREEN], bgra[FI_RGBA_BLUE], bgra[FI_RGBA_ALPHA]};
}

// Red alone tells texels apart while x and y are below 16; larger values wrap to a byte. Texel (2,
// 3) gives 35, 177, 22, 249.
Rgba pattern(int32_t x, int32_t y) {
    return Rgba{static_cast<uint8_t>(x * 16 + y), static_cast<uint8_t>(200 - x - 7 * y),
                static_cast<uint8_t>(x * 3 + y * 5 + 1), static_cast<uint8_t>(255 - x * y)};
}

// `levels` must not be empty: the header's size comes from its first bitmap, and the rest follow
// in the order given.
void write_argb_dds(const std::string& path, const std::vector<Bitmap>& levels, bool cube) {
    Bytes texels;
    for (const Bitmap& level : levels) {
        for (int32_t y = 0; y < bitmap_height(level.get()); ++y) {
            for (int32_t x = 0; x < bitmap_width(level.get()); ++x) {
                const Rgba c = texel_at(level.get(), x, y);
                texels.insert(texels.end(), {c.b, c.g, c.r, c.a});
            }
        }
    }
    if (cube) {
        // The same levels on every face.
        const Bytes face = texels;
        // Starts at 1 because the first face is already in `texels`; the copy is needed as a
        // vector cannot insert its own range.
        for (int i = 1; i < 6; ++i) {
            texels.insert(texels.end(), face.begin(), face.end());
        }
    }
    write_bytes(path, make_a8r8g8b8_dds(static_cast<uint32_t>(bitmap_width(levels[0].get())),
                                        static_cast<uint32_t>(bitmap_height(levels[0].get())),
                                        static_cast<uint32_t>(levels.size()), cube, texels));
}

std::vector<uint8_t> make_targa(uint8_t type, uint8_t depth, uint8_t descriptor, uint16_t w, uint16_t h,
                                std::size_t pixel_bytes, uint8_t map_type, uint16_t map_length, uint8_t map_bits) {
    TgaFields tga;
    tga.colour_map_type = map_type;
    tga.image_type = type;
    tga.map_length = map_length;
    tga.entry_size = map_bits;
    tga.width = w;
    tga.height = h;
    tga.depth = depth;
    tga.descriptor = descriptor;
    // The count is not checked against w, h and depth, so a header can promise more pixels than
    // follow.
    tga.pixels.assign(pixel_bytes, 0x7F);
    return make_tga(tga);
}

std::vector<Bitmap> stored_chain(int32_t w, int32_t h, std::size_t levels) {
    std::vector<Bitmap> chain;
    for (std::size_t k = 0; k < levels; ++k) {
        // A side that shifts to 0 stays at 1: 8 x 2 gives 8 x 2, 4 x 1, 2 x 1, 1 x 1.
        const int32_t lw = std::max(1, w >> k);
        const int32_t lh = std::max(1, h >> k);
        chain.push_back(make_bitmap(lw, lh, [k](int32_t x, int32_t y) {
            Rgba c = pattern(x, y);
            // Shifts green per level so that levels can be told apart: texel (0, 0) has 200, 231,
            // then 6 after wrapping.
            c.g = static_cast<uint8_t>(c.g + 31 * k);
            return c;
        }));
    }
    return chain;
}

std::optional<std::string> refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const ImageRefused& refused) {
        return refused.what();
    }
    return std::nullopt;
}

std::optional<std::string> load_refusal(const std::string& path) {
    MipChain images;
    bool is_cube = false;
    return refusal([&] { load_image(path, images, is_cube, 0); });
}

std::vector<Rgba> loaded_texels(const std::string& path) {
    MipChain images;
    bool is_cube = false;
    const std::optional<std::string> why = refusal([&] { load_image(path, images, is_cube, 0); });
    if (why) {
        ADD_FAILURE() << path << ": " << *why;
        return {};
    }
    std::vector<Rgba> texels;
    for (int32_t y = 0; y < bitmap_height(images[0].get()); ++y) {
        for (int32_t x = 0; x < bitmap_width(images[0].get()); ++x) {
            texels.push_back(texel_at(images[0].get(), x, y));
        }
    }
    return texels;
}

// An accepted file gives nullopt, which never equals `reason`, so it fails too.
void expect_refused_everywhere(const std::string& path, const std::string& reason) {
    EXPECT_EQ(load_refusal(path), reason);
    int32_t w = 0, h = 0;
    EXPECT_EQ(refusal([&] { read_image_size(path, w, h); }), reason);
    EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), reason);
}

void expect_same_pixels(FIBITMAP* a, FIBITMAP* b) {
    // Sizes come first because the loops use a's bounds to read b. A failed ASSERT leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(bitmap_width(a), bitmap_width(b));
    ASSERT_EQ(bitmap_height(a), bitmap_height(b));
    for (int32_t y = 0; y < bitmap_height(a); ++y) {
        for (int32_t x = 0; x < bitmap_width(a); ++x) {
            ASSERT_EQ(texel_at(a, x, y), texel_at(b, x, y)) << x << "," << y;
        }
    }
}

}  // namespace sheetcook::testing
