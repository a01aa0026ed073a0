#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/tool/tool_testing.h"
#include "tool/image/fi_bitmap.h"

// Bitmaps filled by a rule, and files written for the loader to read.
namespace sheetcook::testing {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// A 32-bit bitmap whose texel (x, y), y counted from the top, is rule(x, y).
Bitmap make_bitmap(int32_t width, int32_t height, const std::function<Rgba(int32_t, int32_t)>& rule);

// Texel (x, y) from the top.
Rgba texel_at(FIBITMAP* bitmap, int32_t x, int32_t y);

// A texel pattern where every channel of every texel differs.
Rgba pattern(int32_t x, int32_t y);

// An uncompressed A8R8G8B8 DDS file of the given levels; a cube map has them on each of its six faces.
void write_argb_dds(const std::string& path, const std::vector<Bitmap>& levels, bool cube = false);

// A TGA file: its 18 header bytes from the arguments, then pixel_bytes bytes of 0x7F.
std::vector<uint8_t> make_targa(uint8_t type, uint8_t depth, uint8_t descriptor, uint16_t w, uint16_t h,
                                std::size_t pixel_bytes, uint8_t map_type = 0, uint16_t map_length = 0,
                                uint8_t map_bits = 0);

}  // namespace sheetcook::testing
