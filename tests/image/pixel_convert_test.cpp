/*
 * Pins down the numeric results of pixel conversion, from the per-format tables through channel
 * scaling to whole images and compressed blocks. Most tests pass through convert(), which sizes a
 * guarded buffer for the destination format, runs convert_pixels() and returns the bytes. The
 * buffer starts filled with 0xCC, so a pairing that has no conversion shows up as unchanged bytes.
 * Scaling between channel depths truncates, and that is why 0xFE appears where 0xFF might be
 * expected.
 */
#include "image/pixel_convert.h"

#include <gtest/gtest.h>

#include <tuple>

#include "image/pixel_format.h"
#include "image_fixtures.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::Guarded;

// Checks the guards itself, so a caller that drops the returned bytes still tests for writes
// outside the destination. The source must hold a full image of the given size, whole blocks
// included for the compressed formats.
Bytes convert(PixelFormat from, PixelFormat to, const Bytes& source, uint32_t width, uint32_t height,
              uint8_t fill = 0xCC) {
    Guarded out(static_cast<size_t>(image_bytes(to, width, height)), fill);
    convert_pixels(source.data(), out.data(), ImageInfo{from, width, height}, ImageInfo{to, width, height}, width,
                   height);
    EXPECT_TRUE(out.guards_intact()) << from << " -> " << to << " at " << width << "x" << height;
    return out.contents();
}

TEST(PixelFormatTables, BytesClassesAndBlockSizes) {
    // Indexed by format code. The block formats 20 to 25 are listed as 1 here; their real storage
    // comes from image_bytes(), which counts blocks.
    const uint32_t bytes[] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 4, 4, 1, 2, 2, 2, 4, 8, 16, 4, 1, 1, 1, 1, 1, 1, 4};
    for (uint32_t code = 0; code < 27; ++code) EXPECT_EQ(bytes_per_pixel(code), bytes[code]) << code;
    EXPECT_EQ(bytes_per_pixel(27), 0u);
    EXPECT_EQ(pixel_class(11), PixelClass::colour_alpha);
    EXPECT_EQ(pixel_class(20), PixelClass::other);
    EXPECT_EQ(pixel_class(21), PixelClass::none);
    EXPECT_EQ(pixel_class(24), PixelClass::none);
    EXPECT_EQ(pixel_class(1000), PixelClass::none);
    EXPECT_EQ(channel_levels(3, channel_green), 64u);
    EXPECT_EQ(channel_shift(8, channel_alpha), 8u);
    EXPECT_EQ(channel_levels(20, channel_red), 0u);
    // Whole blocks, partial edge blocks counted whole.
    EXPECT_EQ(image_bytes(20, 256, 256), 32768u);
    EXPECT_EQ(image_bytes(25, 128, 32), 4096u);
    EXPECT_EQ(image_bytes(20, 1, 1), 8u);
    EXPECT_EQ(image_bytes(23, 6, 6), 64u);
    EXPECT_EQ(image_bytes(18, 65536, 65536), uint64_t{1} << 36);
}

TEST(ChannelTable, TruncatedStepLeavesTopEntryShort) {
    // {source levels, destination levels, index, entry}
    const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> cases[] = {
        {256, 32, 85, 10},  {256, 32, 170, 20},   {256, 32, 255, 30}, {256, 64, 85, 20}, {256, 64, 170, 41},
        {256, 64, 255, 62}, {32, 256, 31, 254},   {64, 256, 63, 254}, {16, 256, 1, 17},  {16, 256, 15, 255},
        {2, 256, 1, 255},   {256, 256, 200, 200}, {256, 0, 0, 0},     {256, 0, 1, 0xFF}, {256, 0, 255, 0xFF},
    };
    // The entries match index * (levels - 1) / (n - 1) with the step cut off before the
    // multiplication. For 32 to 256 the step is just under 255 / 31, so index 31 lands just under
    // 255 and gives 254. For 16 to 256 the step is exactly 17, nothing is lost and index 15 gives
    // 255. With no destination levels, index 0 gives 0 and the other indices tested give 0xFF.
    for (const auto& [n, levels, index, entry] : cases) {
        EXPECT_EQ(channel_table_entry(n, levels, index), entry) << n << " -> " << levels << " [" << index << "]";
    }
    // Level counts whose step does not fit 32 bits stay defined (checked by the sanitizer build).
    for (uint32_t i = 0; i < 256; ++i) (void)channel_table_entry(256, 131072, i);
}

TEST(ConvertPixels, GreyToR5G6B5) {
    const Bytes out = convert(0, 3, {0, 85, 170, 255}, 2, 2);
    // Red and blue have 32 levels and green has 64, so grey 170 becomes 20 in red and blue but 41
    // in green.
    const uint32_t red[] = {0, 10, 20, 30}, green[] = {0, 20, 41, 62};
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t word = out[2 * i] | out[2 * i + 1] << 8;
        EXPECT_EQ(word >> 11, red[i]) << i;
        EXPECT_EQ((word >> 5) & 63, green[i]) << i;
        EXPECT_EQ(word & 31, red[i]) << i;
    }
}

// One pixel of every pairing that the readers produce for the requests the engine makes.
TEST(ConvertPixels, PairTable) {
    struct Case {
        PixelFormat from, to;
        Bytes in, out;
    };
    // Bytes are in memory order, with colour in bytes 0 to 2 and alpha in byte 3 for format 11. A
    // channel the source lacks gets a default: alpha becomes full (9 to 11, 0 to 1) and colours
    // become zero (1 to 9). The fourth byte of format 10 is not alpha, so 0x77 is ignored on the
    // way to 11 and the byte is written as 0 on the way to 10.
    const Case cases[] = {
        {9, 10, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0x00}},
        {9, 11, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0xFF}},
        {10, 11, {0x10, 0x20, 0x30, 0x77}, {0x10, 0x20, 0x30, 0xFF}},
        {11, 10, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x00}},
        {11, 11, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40}},
        {10, 9, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30}},
        {4, 10, {0x00, 0x7C}, {0x00, 0x00, 0xFE, 0x00}},  // 5-bit red 31 -> 254
        {4, 10, {0xFF, 0x7F}, {0xFE, 0xFE, 0xFE, 0x00}},
        {4, 11, {0x1F, 0x00}, {0xFE, 0x00, 0x00, 0xFF}},
        {4, 5, {0x00, 0x00}, {0x00, 0x80}},  // the alpha bit set
        {5, 4, {0xFF, 0xFF}, {0xFF, 0x7F}},  // and dropped
        {0, 10, {0x80}, {0x80, 0x80, 0x80, 0x00}},
        {0, 1, {0x12}, {0xFF}},
        {9, 1, {1, 2, 3}, {0xFF}},
        {1, 9, {0x12}, {0x00, 0x00, 0x00}},
        {11, 3, {0xFF, 0x00, 0xFF, 0x00}, {0x1E, 0xF0}},  // 255 -> 30 on 5-bit channels
        {11, 7, {0xFF, 0x00, 0x00, 0x80}, {0x0E, 0x70}},  // onto 16 levels: 0x80 -> 7, 0xFF -> 14
        {3, 10, {0xE0, 0x07}, {0x00, 0xFE, 0x00, 0x00}},  // 6-bit green 63 -> 254
        {11, 19, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.from, c.to, c.in, 1, 1), c.out) << c.from << " -> " << c.to;
    }
}

TEST(ConvertPixels, PairingsWithoutConversionLeaveDestinationUntouched) {
    const std::pair<PixelFormat, PixelFormat> pairs[] = {
        {12, 10}, {12, 11}, {13, 10}, {11, 0},  {11, 1},  {0, 11},  {14, 11}, {18, 11}, {17, 10}, {10, 12},
        {20, 11}, {25, 10}, {24, 11}, {21, 10}, {11, 20}, {11, 25}, {11, 26}, {26, 11}, {99, 10}, {10, 99},
    };
    // 256 bytes cover a 4 x 4 image at 16 bytes a pixel, the largest size in the table, so one
    // source serves each pairing.
    const Bytes source = testing::pattern(16 * 16);
    for (const auto& [from, to] : pairs) {
        const Bytes out = convert(from, to, source, 4, 4, 0xCC);
        EXPECT_EQ(out, Bytes(out.size(), 0xCC)) << from << " -> " << to;
    }
}

TEST(ConvertPixels, WideDestinationsStayInBounds) {
    // Class 3 into the 8- and 16-byte layouts goes through the four-channel rule without undefined shifts.
    for (PixelFormat to : {14u, 15u, 16u, 17u, 18u, 19u, 12u, 13u}) {
        (void)convert(11, to, {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4}, 2, 1);
    }
    EXPECT_EQ(convert(11, 13, {0, 0, 0, 0x40}, 1, 1)[1], 0x40);
}

// Builds the 8-byte colour block: two 16-bit endpoints, then sixteen 2-bit indices with pixel 0 in
// the lowest bits. The byte 0xE4 is binary 11 10 01 00, so one row reads 0, 1, 2, 3.
Bytes dxt1_block(uint16_t c0, uint16_t c1, uint32_t indices) {
    Bytes b(8);
    testing::put_le16(b, 0, c0);
    testing::put_le16(b, 2, c1);
    testing::put_le32(b, 4, indices);
    return b;
}

TEST(ConvertPixels, Dxt1FourOrThreeColoursByTheEndpointOrder) {
    // Every row holds indices 0, 1, 2, 3.
    Bytes out = convert(20, 10, dxt1_block(0xFFFF, 0x0000, 0xE4E4E4E4), 4, 4);
    // The mixed colours are computed from the full scale and not from the truncated endpoints: two
    // thirds of 255 is 0xAA and one third is 0x55, although the endpoint itself comes out as 0xFE.
    const uint32_t expected[] = {0x00FEFEFE, 0x00000000, 0x00AAAAAA, 0x00555555};
    for (size_t p = 0; p < 16; ++p) {
        // The top byte is widened first because shifting a promoted int into its sign bit is not
        // portable; the lower bytes cannot reach it.
        const uint32_t word = out[4 * p] | out[4 * p + 1] << 8 | out[4 * p + 2] << 16 | uint32_t(out[4 * p + 3]) << 24;
        EXPECT_EQ(word, expected[p % 4]) << p;
    }
    // Colour 0 not above colour 1: three colours, the third the average and the fourth black.
    const struct {
        uint16_t c0, c1;
        uint32_t colours[4];
    } three_colour_cases[] = {
        {0x0000, 0xFFFF, {0x00000000, 0x00FEFEFE, 0x00808080, 0x00000000}},
        {0xF800, 0xF800, {0x00FE0000, 0x00FE0000, 0x00FF0000, 0x00000000}},
        {0x001F, 0x07E0, {0x000000FE, 0x0000FE00, 0x00008080, 0x00000000}},
    };
    // Equal endpoints count as three-colour too. The second case shows the average of two 0xFE
    // reds as 0xFF, again because mixing happens before truncation; 0 and 255 average to 0x80,
    // rounded up.
    for (const auto& c : three_colour_cases) {
        out = convert(20, 10, dxt1_block(c.c0, c.c1, 0xE4E4E4E4), 4, 4);
        for (size_t p = 0; p < 16; ++p) {
            const uint32_t word =
                out[4 * p] | out[4 * p + 1] << 8 | out[4 * p + 2] << 16 | uint32_t(out[4 * p + 3]) << 24;
            EXPECT_EQ(word, c.colours[p % 4]) << std::hex << c.c0 << " " << c.c1 << " " << p;
        }
    }
    // The colour blocks of DXT3 and DXT5 always have four colours.
    for (PixelFormat code : {23u, 25u}) {
        Bytes block(8, 0);
        // This endpoint order would select three colours in a code 20 block, so it proves that the
        // order is ignored here. Index 2 is then one third of the way from colour 0 to colour 1,
        // giving 0x55.
        testing::append(block, dxt1_block(0x0000, 0xFFFF, 0xE4E4E4E4));
        out = convert(code, 11, block, 4, 4);
        const uint32_t four[] = {0x000000, 0xFEFEFE, 0x555555, 0xAAAAAA};
        for (size_t p = 0; p < 16; ++p) {
            const uint32_t rgb = out[4 * p] | out[4 * p + 1] << 8 | out[4 * p + 2] << 16;
            EXPECT_EQ(rgb, four[p % 4]) << code << " " << p;
        }
    }
    // Into R5G6B5: endpoints map 5 and 6 bits onto themselves.
    out = convert(20, 3, dxt1_block(0xF800, 0x07E0, 0x00000001), 4, 4);
    EXPECT_EQ(out[0] | out[1] << 8, 0x07E0);
    EXPECT_EQ(out[2] | out[3] << 8, 0xF800);
}

TEST(ConvertPixels, Dxt3ExplicitAlpha) {
    Bytes block(16, 0);
    for (size_t i = 0; i < 8; ++i) block[i] = 0xAA;  // every nibble 10
    // The low nibble belongs to the earlier pixel, so 0xF0 gives pixel 0 alpha 0 and pixel 1 alpha
    // 15.
    block[0] = 0xF0;                                 // pixel 0: 0, pixel 1: 15
    const Bytes colour = dxt1_block(0xFFFF, 0xFFFF, 0);
    std::copy(colour.begin(), colour.end(), block.begin() + 8);
    for (PixelFormat code : {22u, 23u}) {
        const Bytes out = convert(code, 11, block, 4, 4);
        EXPECT_EQ(out[3], 0x00);
        EXPECT_EQ(out[7], 0xFF);
        for (size_t p = 2; p < 16; ++p) EXPECT_EQ(out[4 * p + 3], 0xAA) << p;  // 10 of 15 -> 170
        // Pixel 2 has alpha 170 yet keeps its full colour value, so alpha does not scale the
        // colour.
        EXPECT_EQ(out[8], 0xFE);
    }
}

TEST(ConvertPixels, Dxt5AlphaModes) {
    Bytes block(16, 0);
    // Six-entry mode (alpha 0 <= alpha 1): indices 0..7 on the first row and a half.
    block[0] = 0;
    block[1] = 255;
    uint64_t bits = 0;
    // Pixel p gets index p in bits 3p to 3p + 2; the 48 bits are then stored low byte first after
    // the two alpha endpoints.
    for (uint64_t p = 0; p < 8; ++p) bits |= p << (3 * p);
    for (size_t i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Bytes out = convert(25, 11, block, 4, 4);
    // Entries 2 to 5 climb in fifths of 255, that is by 51, and entries 6 and 7 are fixed at 0 and
    // 255.
    const uint8_t six_mode[] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (size_t p = 0; p < 8; ++p) EXPECT_EQ(out[4 * p + 3], six_mode[p]) << p;

    // Eight-entry mode (alpha 0 > alpha 1): sevenths rounded to the nearest.
    block[0] = 255;
    block[1] = 0;
    out = convert(25, 11, block, 4, 4);
    // The same index bits now select sevenths: 6/7 of 255 is 218.6 and gives 219, while 5/7 is
    // 182.1 and gives 182.
    const uint8_t eight_mode[] = {255, 0, 219, 182, 146, 109, 73, 36};
    for (size_t p = 0; p < 8; ++p) EXPECT_EQ(out[4 * p + 3], eight_mode[p]) << p;

    // Into A4R4G4B4 the entries map onto 16 levels; entry 7 of the six-entry mode is full alpha.
    block[0] = 0;
    block[1] = 255;
    out = convert(25, 7, block, 4, 4);
    // Alpha is the top nibble of the high byte. It must be 15 here, whereas the ordinary channel
    // table takes 255 to 14 on 16 levels.
    EXPECT_EQ(out[2 * 7 + 1] >> 4, 15);
    EXPECT_EQ(out[2 * 6 + 1] >> 4, 0);
}

TEST(ConvertPixels, BlockImagesOfEdgeSizesStayInBounds) {
    const std::tuple<PixelFormat, PixelFormat> codes[] = {{20, 10}, {22, 11}, {23, 11}, {25, 11}, {23, 7}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 2}, {3, 3}, {6, 6}, {8, 2}, {2, 8}, {5, 9}, {4, 4}};
    for (const auto& [from, to] : codes) {
        for (const auto& [w, h] : sizes) {
            // The source is sized to whole blocks while the output holds just the visible pixels.
            // A 5 x 9 image reads 2 x 3 blocks but may write no more than 45 pixels.
            const Bytes source = testing::pattern(static_cast<size_t>(image_bytes(from, w, h)), w * 31 + h);
            (void)convert(from, to, source, w, h);  // the guards are checked inside
        }
    }
}

TEST(ConvertPixels, SmallBlockImagesTakeTheTopLeftOfTheirBlock) {
    Bytes block(16, 0);
    for (size_t i = 0; i < 8; ++i) block[i] = 0x77;
    const Bytes colour = dxt1_block(0xFFFF, 0x0000, 0xFFFFFFFF);  // every pixel index 3
    std::copy(colour.begin(), colour.end(), block.begin() + 8);
    const Bytes full = convert(23, 11, block, 4, 4);
    const Bytes small = convert(23, 11, block, 2, 2);
    ASSERT_EQ(small.size(), 16u);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 2; ++x) {
            // The row stride differs, 2 pixels against 4, so a decoder that kept the block's own
            // stride would put the second row in the wrong place.
            for (size_t c = 0; c < 4; ++c) EXPECT_EQ(small[(y * 2 + x) * 4 + c], full[(y * 4 + x) * 4 + c]);
        }
    }
    // A 6 x 6 image decodes four blocks, the second one to the right of the first.
    Bytes four(64, 0);
    // Blocks are 16 bytes with the colour half at offset 8. Block 1 alone is bright, so a swapped
    // block order or a wrong column shows at x = 4.
    for (size_t b = 0; b < 4; ++b) {
        const Bytes c = dxt1_block(static_cast<uint16_t>(b == 1 ? 0xFFFF : 0), 0, 0);
        std::copy(c.begin(), c.end(), four.begin() + b * 16 + 8);
    }
    const Bytes six = convert(23, 11, four, 6, 6);
    EXPECT_EQ(six[3 * 4], 0x00);  // pixel (3, 0), first block
    EXPECT_EQ(six[4 * 4], 0xFE);  // pixel (4, 0), second block
    EXPECT_EQ(six[(4 * 6 + 4) * 4], 0x00);
}

TEST(ConvertPixels, Dxt1BelowSixteenPixelsIsNotDecoded) {
    // The source is one complete block, so missing data is not the reason for the untouched
    // output. The 16-byte block format 23 does decode at 2 x 2, as the previous test shows.
    const Bytes out = convert(20, 10, dxt1_block(0xFFFF, 0xFFFF, 0), 2, 2, 0xCC);
    EXPECT_EQ(out, Bytes(16, 0xCC));
}

}  // namespace
}  // namespace kst
