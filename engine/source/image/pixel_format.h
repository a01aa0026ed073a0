#pragma once

#include <cstdint>

#include "image/image_info.h"

namespace kst {

// The layout codes. Multi-byte pixels are little-endian words; names give the channels from the top bit down.
namespace pixel_format {
inline constexpr PixelFormat grey8 = 0;
inline constexpr PixelFormat alpha8 = 1;
inline constexpr PixelFormat r3g3b2 = 2;
inline constexpr PixelFormat r5g6b5 = 3;
inline constexpr PixelFormat x1r5g5b5 = 4;
inline constexpr PixelFormat a1r5g5b5 = 5;
inline constexpr PixelFormat x4r4g4b4 = 6;
inline constexpr PixelFormat a4r4g4b4 = 7;
inline constexpr PixelFormat a8r3g3b2 = 8;
inline constexpr PixelFormat r8g8b8 = 9;
inline constexpr PixelFormat x8r8g8b8 = 10;
inline constexpr PixelFormat a8r8g8b8 = 11;
inline constexpr PixelFormat palette8 = 12;
inline constexpr PixelFormat a8_palette8 = 13;
inline constexpr PixelFormat a8l8 = 14;
inline constexpr PixelFormat two_channel8 = 15;
inline constexpr PixelFormat raw32 = 16;
inline constexpr PixelFormat four_channel16 = 17;
inline constexpr PixelFormat four_float32 = 18;
inline constexpr PixelFormat four_channel8 = 19;
inline constexpr PixelFormat dxt1 = 20;
inline constexpr PixelFormat block21 = 21;
inline constexpr PixelFormat dxt2 = 22;
inline constexpr PixelFormat dxt3 = 23;
inline constexpr PixelFormat dxt4 = 24;
inline constexpr PixelFormat dxt5 = 25;
inline constexpr PixelFormat raw32_no_rows = 26;
inline constexpr uint32_t code_count = 27;
}  // namespace pixel_format

// What converts into what (see convert_pixels).
enum class PixelClass : int32_t {
    none = -1,
    grey = 0,
    alpha = 1,
    colour = 2,
    colour_alpha = 3,
    palette = 4,
    other = 5,
};

// Channel columns of the level and shift tables.
enum PixelChannel : uint32_t {
    channel_alpha = 0,
    channel_red = 1,
    channel_green = 2,
    channel_blue = 3
};

bool is_known_pixel_format(PixelFormat code);
// Bytes per pixel; 1 for the block codes (a caller sizes w x h pixels of a block code as w x h bytes) and 0 for
// an unknown code.
uint32_t bytes_per_pixel(PixelFormat code);
PixelClass pixel_class(PixelFormat code);
// Number of distinct values of a channel, 0 when the code has no such channel or no channel rows (codes 20+).
uint32_t channel_levels(PixelFormat code, PixelChannel channel);
// Bit position of the channel's lowest bit inside the pixel word.
uint32_t channel_shift(PixelFormat code, PixelChannel channel);
// S3TC block codes: 4 x 4 pixels per block.
bool is_block_format(PixelFormat code);
// Bytes of one 4 x 4 block: 8 for DXT1, 16 for the other block codes, 0 for the others.
uint32_t block_bytes(PixelFormat code);

// Bytes that an image of that size really occupies: whole 4 x 4 blocks (partial blocks at the right and bottom
// edges count whole, and at least one block) for the block codes, width x height x bytes per pixel for the
// others. Worked out in 64 bits, so it cannot wrap.
uint64_t image_bytes(PixelFormat code, uint32_t width, uint32_t height);

}  // namespace kst
