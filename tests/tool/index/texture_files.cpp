/*
 * Writes test images whose texels come from test_texel, so equal arguments give equal pixels. TGA
 * and DDS pixels are gathered here in blue, green, red, alpha order and wrapped by the header
 * helpers, while PNG and BMP go through FreeImage. write_texture picks among these writers by
 * extension.
 */
#include "texture_files.h"

#include <FreeImage.h>

#include <stdexcept>

namespace sheetcook::testing {

// Channels wrap modulo 256: x = 40 with seed 0 gives red 280 - 256 = 24. Alpha depends on the seed
// alone, and seed 0 is opaque.
Texel test_texel(uint32_t x, uint32_t y, uint32_t seed) {
    return Texel{uint8_t(x * 7 + seed), uint8_t(y * 5 + seed * 3), uint8_t((x ^ y) + seed * 11), uint8_t(255 - seed)};
}

namespace {

void write_freeimage(FREE_IMAGE_FORMAT format, const std::string& path, uint32_t width, uint32_t height,
                     uint32_t seed) {
    FIBITMAP* bitmap = FreeImage_Allocate(int(width), int(height), 32);
    if (bitmap == nullptr) throw std::runtime_error("cannot allocate bitmap");
    for (uint32_t y = 0; y < height; ++y) {
        // FreeImage counts scan lines from the bottom, so the top row, y = 0, goes to line height
        // - 1.
        BYTE* line = FreeImage_GetScanLine(bitmap, int(height - 1 - y));
        for (uint32_t x = 0; x < width; ++x) {
            const Texel t = test_texel(x, y, seed);
            line[x * 4 + FI_RGBA_RED] = t.r;
            line[x * 4 + FI_RGBA_GREEN] = t.g;
            line[x * 4 + FI_RGBA_BLUE] = t.b;
            line[x * 4 + FI_RGBA_ALPHA] = t.a;
        }
    }
    const bool saved = FreeImage_Save(format, bitmap, path.c_str(), 0);
    // Unloaded before the result is checked, so that the throw does not leak the bitmap.
    FreeImage_Unload(bitmap);
    if (!saved) throw std::runtime_error("cannot save " + path);
}

}  // namespace

void write_tga(const std::string& path, uint32_t width, uint32_t height, uint32_t seed) {
    TgaFields tga;  // 32-bit true colour, top row first
    // TGA sides are 16-bit fields, so callers must keep both at 65535 or below.
    tga.width = uint16_t(width);
    tga.height = uint16_t(height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Texel t = test_texel(x, y, seed);
            tga.pixels.insert(tga.pixels.end(), {t.b, t.g, t.r, t.a});
        }
    }
    write_bytes(path, make_tga(tga));
}

void write_png(const std::string& path, uint32_t width, uint32_t height, uint32_t seed) {
    write_freeimage(FIF_PNG, path, width, height, seed);
}

void write_bmp(const std::string& path, uint32_t width, uint32_t height, uint32_t seed) {
    write_freeimage(FIF_BMP, path, width, height, seed);
}

void write_dds(const std::string& path, uint32_t width, uint32_t height, uint32_t levels, bool cube, uint32_t seed) {
    uint32_t full = 0;
    // Counts the halvings of the longer side down to 1, that side included: 512 x 256 has 10
    // levels.
    for (uint32_t side = width > height ? width : height; side != 0; side >>= 1) ++full;
    if (levels == 0 || levels > full) levels = full;
    Bytes texels;
    // DDS stores a face's whole mip chain before the next face, so faces are the outer loop.
    for (uint32_t face = 0; face < (cube ? 6u : 1u); ++face) {
        uint32_t w = width, h = height;
        for (uint32_t level = 0; level < levels; ++level) {
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    // The shifted seed tells neighbouring levels and faces apart, though face 0
                    // level 1 uses the same seed as face 1 level 0.
                    const Texel t = test_texel(x, y, seed + face + level);
                    texels.insert(texels.end(), {t.b, t.g, t.r, t.a});
                }
            }
            // Sides halve rounding down and stay at 1 once there: 8 x 2 goes to 4 x 1, 2 x 1, 1 x
            // 1.
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    write_bytes(path, make_a8r8g8b8_dds(width, height, levels, cube, texels));
}

void write_texture(const std::string& path, uint32_t width, uint32_t height, uint32_t seed) {
    // Compares the last four characters with case, so "a.DDS" finds no writer and throws, as does
    // a shorter path.
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    if (ext == ".dds") {
        write_dds(path, width, height, 1, false, seed);
    } else if (ext == ".tga") {
        write_tga(path, width, height, seed);
    } else if (ext == ".png") {
        write_png(path, width, height, seed);
    } else if (ext == ".bmp") {
        write_bmp(path, width, height, seed);
    } else {
        throw std::runtime_error("no writer for " + path);
    }
}

}  // namespace sheetcook::testing
