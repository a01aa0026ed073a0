/*
 * Answers questions about a pixel layout code from fixed tables indexed by that code. Each lookup
 * checks the code against its table's length first, so an unknown code gives 0 or PixelClass::none
 * instead of a read past the end. The channel tables stop after code 19, while the byte and class
 * tables reach up to code_count. image_bytes combines the block test with the size lookups, and
 * the TGA code sizes its pixel data with it.
 */
#include "image/pixel_format.h"

#include <algorithm>

namespace kst {

namespace {

constexpr uint32_t table_rows = 20;  // codes with channel rows

constexpr uint8_t bytes_table[pixel_format::code_count] = {
    1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 4, 4, 1, 2, 2, 2, 4, 8, 16, 4, 1, 1, 1, 1, 1, 1, 4,
};

// Alpha, red, green, blue.
constexpr uint32_t levels_table[table_rows][4] = {
    {256, 0, 0, 0},     {256, 0, 0, 0},       {0, 8, 8, 4},
    {0, 32, 64, 32},    {0, 32, 32, 32},      {2, 32, 32, 32},
    {0, 16, 16, 16},    {16, 16, 16, 16},     {256, 8, 8, 4},
    {0, 256, 256, 256}, {0, 256, 256, 256},   {256, 256, 256, 256},
    {256, 0, 0, 0},     {256, 256, 0, 0},     {256, 256, 0, 0},
    {0, 0, 256, 256},   {0, 0, 0, 0},         {131072, 131072, 131072, 131072},
    {0, 0, 0, 0},       {256, 256, 256, 256},
};

constexpr uint32_t shifts_table[table_rows][4] = {
    {0, 0, 0, 0},  {0, 0, 0, 0}, {0, 5, 2, 0},  {0, 11, 5, 0},   {0, 10, 5, 0},   {15, 10, 5, 0}, {0, 8, 4, 0},
    {12, 8, 4, 0}, {8, 5, 2, 0}, {0, 16, 8, 0}, {0, 16, 8, 0},   {24, 16, 8, 0},  {0, 0, 0, 0},   {8, 0, 0, 0},
    {8, 0, 0, 0},  {0, 0, 8, 0}, {0, 0, 0, 0},  {48, 32, 16, 0}, {96, 64, 32, 0}, {24, 16, 8, 0},
};

// Codes 21, 24 and 26 are known yet have class none, so none does not prove that a code is
// unknown.
constexpr PixelClass class_table[pixel_format::code_count] = {
    PixelClass::grey,         PixelClass::alpha,        PixelClass::colour, PixelClass::colour,
    PixelClass::colour,       PixelClass::colour_alpha, PixelClass::colour, PixelClass::colour_alpha,
    PixelClass::colour_alpha, PixelClass::colour,       PixelClass::colour, PixelClass::colour_alpha,
    PixelClass::palette,      PixelClass::palette,      PixelClass::other,  PixelClass::other,
    PixelClass::other,        PixelClass::other,        PixelClass::other,  PixelClass::other,
    PixelClass::other,        PixelClass::none,         PixelClass::other,  PixelClass::other,
    PixelClass::none,         PixelClass::other,        PixelClass::none,
};

}  // namespace

bool is_known_pixel_format(PixelFormat code) { return code < pixel_format::code_count; }

uint32_t bytes_per_pixel(PixelFormat code) { return is_known_pixel_format(code) ? bytes_table[code] : 0; }

PixelClass pixel_class(PixelFormat code) { return is_known_pixel_format(code) ? class_table[code] : PixelClass::none; }

uint32_t channel_levels(PixelFormat code, PixelChannel channel) {
    return code < table_rows ? levels_table[code][channel] : 0;
}

// A result of 0 is ambiguous: it is the true position of blue in r5g6b5, but also the answer for
// an absent channel. channel_levels tells the two apart.
uint32_t channel_shift(PixelFormat code, PixelChannel channel) {
    return code < table_rows ? shifts_table[code][channel] : 0;
}

// Relies on the block codes being consecutive, and so takes in block21 as well.
bool is_block_format(PixelFormat code) { return code >= pixel_format::dxt1 && code <= pixel_format::dxt5; }

uint32_t block_bytes(PixelFormat code) {
    if (!is_block_format(code)) return 0;
    return code == pixel_format::dxt1 ? 8 : 16;
}

uint64_t image_bytes(PixelFormat code, uint32_t width, uint32_t height) {
    if (is_block_format(code)) {
        // Widening before the addition keeps a width near the 32-bit limit from wrapping. A 5 x 5
        // DXT1 image takes 2 x 2 blocks, 32 bytes.
        const uint64_t across = std::max<uint64_t>(1, (uint64_t{width} + 3) / 4);
        const uint64_t down = std::max<uint64_t>(1, (uint64_t{height} + 3) / 4);
        return across * down * block_bytes(code);
    }
    return uint64_t{width} * height * bytes_per_pixel(code);
}

}  // namespace kst
