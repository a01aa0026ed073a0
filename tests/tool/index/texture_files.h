#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/image_files.h"
#include "tests/tool/tool_testing.h"

// Writers of small texture files for tests that build texture trees.
namespace sheetcook::testing {

// Colour of texel (x, y) counted from the top, as red, green, blue, alpha.
struct Texel {
    uint8_t r, g, b, a;
};
Texel test_texel(uint32_t x, uint32_t y, uint32_t seed);

// Uncompressed 32-bit true-colour TGA, top row first.
void write_tga(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);
// PNG or BMP through FreeImage, 32 bits.
void write_png(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);
void write_bmp(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);
// Uncompressed A8R8G8B8 DDS with the given number of levels (0: the full chain), or a cube map of six faces.
void write_dds(const std::string& path, uint32_t width, uint32_t height, uint32_t levels = 1, bool cube = false,
               uint32_t seed = 0);
// Writes an image whose format follows the path's extension (dds, tga, png or bmp).
void write_texture(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);

}  // namespace sheetcook::testing
