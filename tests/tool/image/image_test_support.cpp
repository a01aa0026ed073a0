#include "image_test_support.h"

#include <gtest/gtest.h>

#include "tests/support/image_files.h"
#include "tool/dxt/dxt_kit.h"

namespace sheetcook::testing {

Bitmap make_bitmap(int32_t width, int32_t height, const std::function<Rgba(int32_t, int32_t)>& rule) {
    Bitmap bitmap = allocate_bitmap(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgba c = rule(x, y);
            uint8_t* bgra = texel(bitmap.get(), x, y);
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

Rgba pattern(int32_t x, int32_t y) {
    return Rgba{static_cast<uint8_t>(x * 16 + y), static_cast<uint8_t>(200 - x - 7 * y),
                static_cast<uint8_t>(x * 3 + y * 5 + 1), static_cast<uint8_t>(255 - x * y)};
}

namespace {

int append_bytes(const void* buffer, std::size_t count, const dxtkit::DxtLevelInfo*, void* user_data) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(user_data);
    const auto* p = static_cast<const uint8_t*>(buffer);
    bytes->insert(bytes->end(), p, p + count);
    return 0;
}

}  // namespace

void write_argb_dds(const std::string& path, const std::vector<Bitmap>& levels, bool cube) {
    dxtkit::DxtImage image(static_cast<uint32_t>(bitmap_width(levels[0].get())),
                           static_cast<uint32_t>(bitmap_height(levels[0].get())), static_cast<uint32_t>(levels.size()));
    for (std::size_t k = 0; k < levels.size(); ++k) {
        dxtkit::DxtLevel& level = image.level(k);
        for (uint32_t y = 0; y < level.height; ++y) {
            for (uint32_t x = 0; x < level.width; ++x) {
                const Rgba c = texel_at(levels[k].get(), static_cast<int32_t>(x), static_cast<int32_t>(y));
                uint8_t* out = level.rgba.data() + 4 * (static_cast<std::size_t>(y) * level.width + x);
                out[0] = c.r;
                out[1] = c.g;
                out[2] = c.b;
                out[3] = c.a;
            }
        }
    }
    dxtkit::DxtOptions options;
    options.mip_mode = dxtkit::kUseExistingMipMaps;
    options.texture_format = dxtkit::k8888;
    std::vector<uint8_t> bytes;
    options.user_data = &bytes;
    ASSERT_EQ(dxtkit::dxt_compress(image, options, &append_bytes), dxtkit::kOk);
    if (cube) {
        bytes[112] = 0x00;
        bytes[113] = 0xFE;  // cube map with all six faces
    }
    write_bytes(path, bytes);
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
    tga.pixels.assign(pixel_bytes, 0x7F);
    return make_tga(tga);
}

}  // namespace sheetcook::testing
