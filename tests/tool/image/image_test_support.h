#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/tool/tool_testing.h"
#include "tool/image/fi_bitmap.h"

// Bitmaps filled by a rule, files written for the loader to read, and what the loader makes of them.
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

// A full chain of the pattern, as a file would store it.
std::vector<Bitmap> stored_chain(int32_t w, int32_t h, std::size_t levels);

// Why the loader refuses what `read` reads (the text of its ImageRefused), or nothing when it goes through.
std::optional<std::string> refusal(const std::function<void()>& read);

// Why load_image refuses the file, or nothing when it loads; what it loaded is dropped.
std::optional<std::string> load_refusal(const std::string& path);

// The texels load_image gives the file, top row first, left to right; none, with a failure, when it is refused.
std::vector<Rgba> loaded_texels(const std::string& path);

// The load, the size probe and the loaded-size probe all refuse the file, for the same reason.
void expect_refused_everywhere(const std::string& path, const std::string& reason);

// The two bitmaps have the same size and texels.
void expect_same_pixels(FIBITMAP* a, FIBITMAP* b);

}  // namespace sheetcook::testing
