/*
 * Converts pixels between layouts. convert_pixels compares the classes of the two formats and
 * takes the first rule that fits: a constant fill, a per-channel conversion or a block decode.
 * Per-channel work builds its ChannelTables from channel_table_entry, then convert_each reads each
 * pixel as a little-endian word, maps its fields and writes the result. Block decoding runs in
 * decode_blocks, with ColourDecoder for the colours and BlockTables, built once and shared, for
 * the interpolation. Buffer sizes are not checked here, so callers must supply whole images; a
 * pair without a rule leaves the destination as it was.
 */
#include "image/pixel_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/errors.h"
#include "image/pixel_format.h"

namespace kst {

namespace {

using Word = unsigned __int128;  // wide enough for the 16-byte destination pixel of four floats

// One channel's mapping. Source channels that convert have at most 256 levels.
struct ChannelTable {
    std::array<uint8_t, 256> entry{};

    ChannelTable(uint32_t source_levels, uint32_t destination_levels) {
        const uint32_t count = std::min<uint32_t>(source_levels, 256);
        for (uint32_t i = 0; i < count; ++i) entry[i] = channel_table_entry(source_levels, destination_levels, i);
    }
    // The mask keeps an oversized index inside the table, and returning a Word lets place shift
    // the value beyond 64 bits without losing it.
    Word operator[](uint64_t index) const { return entry[index & 0xFF]; }
};

// Assembles the bytes lowest first whatever the host's byte order, and ignores those after the
// eighth, which would shift past the end of the 64-bit value.
uint64_t read_word(const uint8_t* pixel, uint32_t bytes) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes && i < 8; ++i) value |= uint64_t{pixel[i]} << (8 * i);
    return value;
}

void write_word(uint8_t* pixel, Word value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) pixel[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The value of a channel field: levels are powers of two, so levels - 1 is the field's mask.
uint64_t channel_value(uint64_t pixel, PixelFormat code, PixelChannel channel) {
    return (pixel >> channel_shift(code, channel)) & (uint64_t{channel_levels(code, channel)} - 1);
}

Word place(Word value, PixelFormat code, PixelChannel channel) { return value << channel_shift(code, channel); }

// Writes the same byte throughout, so it suits values whose bits are all alike, 0xFF and 0x00,
// which mean the same in fields that are not whole bytes.
void fill(void* destination, PixelFormat code, uint32_t width, uint32_t height, uint8_t value) {
    const uint64_t bytes = image_bytes(code, width, height);
    if (bytes > 0) std::memset(destination, value, static_cast<size_t>(bytes));
}

// Visits every pixel in memory order with the converted word of the source word.
template <class Convert>
void convert_each(const void* source, void* destination, PixelFormat from, PixelFormat to, uint64_t count,
                  Convert convert) {
    const uint32_t in_bytes = bytes_per_pixel(from);
    const uint32_t out_bytes = bytes_per_pixel(to);
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    for (uint64_t i = 0; i < count; ++i, in += in_bytes, out += out_bytes) {
        write_word(out, convert(read_word(in, in_bytes)), out_bytes);
    }
}

void grey_to_colour(const void* source, void* destination, PixelFormat from, PixelFormat to, uint64_t count) {
    // The level count of a grey format is kept in the alpha column, and the whole pixel word
    // serves as the table index.
    const uint32_t grey_levels = channel_levels(from, channel_alpha);
    const ChannelTable red(grey_levels, channel_levels(to, channel_red));
    const ChannelTable green(grey_levels, channel_levels(to, channel_green));
    const ChannelTable blue(grey_levels, channel_levels(to, channel_blue));
    convert_each(source, destination, from, to, count, [&](uint64_t v) {
        return place(red[v], to, channel_red) + place(green[v], to, channel_green) + place(blue[v], to, channel_blue);
    });
}

// Colour to colour, optionally with full alpha added or with the alpha column converted too.
enum class AlphaRule {
    drop,
    full,
    convert
};

void colour_to_colour(const void* source, void* destination, PixelFormat from, PixelFormat to, uint64_t count,
                      AlphaRule alpha_rule) {
    const ChannelTable red(channel_levels(from, channel_red), channel_levels(to, channel_red));
    const ChannelTable green(channel_levels(from, channel_green), channel_levels(to, channel_green));
    const ChannelTable blue(channel_levels(from, channel_blue), channel_levels(to, channel_blue));
    const ChannelTable alpha(channel_levels(from, channel_alpha), channel_levels(to, channel_alpha));
    Word full_alpha = 0;
    if (alpha_rule == AlphaRule::full) {
        full_alpha = place(Word{channel_levels(to, channel_alpha)} - 1, to, channel_alpha);
    }
    convert_each(source, destination, from, to, count, [&](uint64_t pixel) {
        // Each value fits its own field, so adding the shifted channels cannot carry from one into
        // the next.
        Word out = place(red[channel_value(pixel, from, channel_red)], to, channel_red) +
                   place(green[channel_value(pixel, from, channel_green)], to, channel_green) +
                   place(blue[channel_value(pixel, from, channel_blue)], to, channel_blue);
        if (alpha_rule == AlphaRule::full) out += full_alpha;
        if (alpha_rule == AlphaRule::convert) {
            out += place(alpha[channel_value(pixel, from, channel_alpha)], to, channel_alpha);
        }
        return out;
    });
}

// ---- S3TC blocks ----

struct BlockTables {
    // Each size is the largest weighted sum plus one: 3 * 31, 3 * 63, 7 * 255 and 5 * 255. An
    // entry scales such a sum to 0..255 with rounding, which spares the block decoder a division
    // for each blended value.
    std::array<uint8_t, 94> third5{};
    std::array<uint8_t, 190> third6{};
    std::array<uint8_t, 1786> seventh{};
    std::array<uint8_t, 1276> fifth{};

    BlockTables() {
        for (uint32_t i = 0; i < third5.size(); ++i) third5[i] = static_cast<uint8_t>((255 * i + 46) / 93);
        for (uint32_t i = 0; i < third6.size(); ++i) third6[i] = static_cast<uint8_t>((255 * i + 94) / 189);
        for (uint32_t i = 0; i < seventh.size(); ++i) seventh[i] = static_cast<uint8_t>((255 * i + 892) / 1785);
        for (uint32_t i = 0; i < fifth.size(); ++i) fifth[i] = static_cast<uint8_t>((255 * i + 637) / 1275);
    }
};

const BlockTables& block_tables() {
    static const BlockTables tables;
    return tables;
}

uint32_t le16(const uint8_t* bytes) { return bytes[0] | (uint32_t{bytes[1]} << 8); }

// Turns the colour half of a block into four destination words.
class ColourDecoder {
public:
    // Endpoints go straight from 5 or 6 bits to the destination's levels, while blended colours
    // are first formed as 8-bit values; hence the two sets of tables.
    explicit ColourDecoder(PixelFormat to)
        : to_(to),
          red5_(32, channel_levels(to, channel_red)),
          green6_(64, channel_levels(to, channel_green)),
          blue5_(32, channel_levels(to, channel_blue)),
          red8_(256, channel_levels(to, channel_red)),
          green8_(256, channel_levels(to, channel_green)),
          blue8_(256, channel_levels(to, channel_blue)) {}

    // The two endpoints, then 2/3 c0 + 1/3 c1 and 1/3 c0 + 2/3 c1. A DXT1 block whose colour 0 is not above
    // colour 1 has three colours instead: the endpoints, their average, and transparent black for index 3.
    // Blocks of the formats with alpha always have four.
    std::array<uint32_t, 4> palette(const uint8_t* block, bool three_colour_mode_allowed) const {
        const BlockTables& t = block_tables();
        const uint32_t c0 = le16(block), c1 = le16(block + 2);
        const uint32_t r0 = (c0 >> 11) & 31, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
        const uint32_t r1 = (c1 >> 11) & 31, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
        std::array<uint32_t, 4> colour;
        colour[0] = word(red5_[r0], green6_[g0], blue5_[b0]);
        colour[1] = word(red5_[r1], green6_[g1], blue5_[b1]);
        // The raw 16-bit words are compared, not brightness, and equal words count as three-colour
        // mode.
        if (three_colour_mode_allowed && c0 <= c1) {
            // The 8-bit value of (a + b) / 2, rounded, for two 5- or 6-bit values.
            const auto half5 = [](uint32_t a, uint32_t b) { return (255 * (a + b) + 31) / 62; };
            const auto half6 = [](uint32_t a, uint32_t b) { return (255 * (a + b) + 63) / 126; };
            colour[2] = word(red8_[half5(r0, r1)], green8_[half6(g0, g1)], blue8_[half5(b0, b1)]);
            colour[3] = 0;
            return colour;
        }
        // The weight of 2 goes to the nearer endpoint: with red values 31 and 0, colour 2 looks up
        // entry 62 and gets 170, and colour 3 looks up entry 31 and gets 85.
        colour[2] = word(red8_[t.third5[2 * r0 + r1]], green8_[t.third6[2 * g0 + g1]], blue8_[t.third5[2 * b0 + b1]]);
        colour[3] = word(red8_[t.third5[r0 + 2 * r1]], green8_[t.third6[g0 + 2 * g1]], blue8_[t.third5[b0 + 2 * b1]]);
        return colour;
    }

    // Two bits per pixel, lowest bits first, in row order: pixel 5, the second of the second row,
    // takes bits 10 and 11 of the last four bytes.
    static uint32_t index(const uint8_t* block, uint32_t pixel) {
        const uint32_t bits =
            block[4] | (uint32_t{block[5]} << 8) | (uint32_t{block[6]} << 16) | (uint32_t{block[7]} << 24);
        return (bits >> (2 * pixel)) & 3;
    }

private:
    // Leaves the alpha field at 0, which lets decode_blocks OR the alpha in afterwards.
    uint32_t word(Word r, Word g, Word b) const {
        return static_cast<uint32_t>(place(r, to_, channel_red) + place(g, to_, channel_green) +
                                     place(b, to_, channel_blue));
    }

    PixelFormat to_;
    ChannelTable red5_, green6_, blue5_, red8_, green8_, blue8_;
};

enum class AlphaBlock {
    none,
    explicit4,
    interpolated
};

// Decodes the blocks of a width x height image. Blocks run left to right, then down four rows; a block at the
// right or bottom edge of a size that is not a multiple of 4 is decoded whole and only its pixels inside the
// image are written.
void decode_blocks(const uint8_t* source, uint8_t* destination, PixelFormat to, uint32_t width, uint32_t height,
                   AlphaBlock alpha_kind) {
    if (width == 0 || height == 0) return;
    const ColourDecoder colours(to);
    const uint32_t alpha_levels = channel_levels(to, channel_alpha);
    const ChannelTable alpha4(16, alpha_levels);
    const ChannelTable alpha8(256, alpha_levels);
    const uint32_t full_alpha = static_cast<uint32_t>(place(Word{alpha_levels} - 1, to, channel_alpha));
    const BlockTables& t = block_tables();

    const uint32_t out_bytes = bytes_per_pixel(to);
    // A block is 8 bytes of colour, preceded by 8 bytes of alpha in the formats that carry it.
    const uint32_t step = alpha_kind == AlphaBlock::none ? 8 : 16;
    // Rounds up so that a partial block counts: a width of 5 makes 2 blocks. Widening to 64 bits
    // first keeps the + 3 from wrapping.
    const uint64_t across = (uint64_t{width} + 3) / 4;
    const uint64_t down = (uint64_t{height} + 3) / 4;
    const uint64_t row_bytes = uint64_t{width} * out_bytes;

    for (uint64_t by = 0; by < down; ++by) {
        // source moves on by a whole block even where the image cuts the block off, because edge
        // blocks are stored in full.
        for (uint64_t bx = 0; bx < across; ++bx, source += step) {
            const uint8_t* colour_block = alpha_kind == AlphaBlock::none ? source : source + 8;
            const std::array<uint32_t, 4> colour = colours.palette(colour_block, alpha_kind == AlphaBlock::none);

            std::array<uint32_t, 8> alpha{};
            uint64_t alpha_bits = 0;
            if (alpha_kind == AlphaBlock::interpolated) {
                const uint32_t a0 = source[0], a1 = source[1];
                std::array<uint32_t, 8> level{a0, a1};
                // The order of the two endpoints selects the mode: a first value above the second
                // gives six blended levels between them; otherwise, equality included, there are
                // four blended levels plus fixed zero and full alpha.
                if (a0 > a1) {
                    // With endpoints 255 and 0, k = 1 looks up entry 6 * 255 = 1530 and gets 219,
                    // about 6/7 of 255.
                    for (uint32_t k = 1; k <= 6; ++k) level[1 + k] = t.seventh[(7 - k) * a0 + k * a1];
                    for (uint32_t e = 0; e < 8; ++e)
                        alpha[e] = static_cast<uint32_t>(place(alpha8[level[e]], to, channel_alpha));
                } else {
                    for (uint32_t k = 1; k <= 4; ++k) level[1 + k] = t.fifth[(5 - k) * a0 + k * a1];
                    for (uint32_t e = 0; e < 6; ++e)
                        alpha[e] = static_cast<uint32_t>(place(alpha8[level[e]], to, channel_alpha));
                    alpha[6] = 0;
                    alpha[7] = full_alpha;
                }
                // Sixteen 3-bit indices fill six bytes, with pixel 15 ending at bit 47; gathering
                // them in one word makes indices that cross a byte boundary easy to extract.
                for (uint32_t i = 0; i < 6; ++i) alpha_bits |= uint64_t{source[2 + i]} << (8 * i);
            }

            for (uint32_t y = 0; y < 4; ++y) {
                const uint64_t row = by * 4 + y;
                if (row >= height) break;
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint64_t column = bx * 4 + x;
                    if (column >= width) break;
                    const uint32_t pixel = y * 4 + x;
                    uint32_t value = colour[ColourDecoder::index(colour_block, pixel)];
                    if (alpha_kind == AlphaBlock::explicit4) {
                        // Each row of four pixels has its own two bytes, leftmost pixel in the
                        // lowest nibble: row 1, column 2 is bits 8 to 11 of the word at alpha
                        // bytes 2 and 3.
                        const uint32_t nibble = (le16(source + 2 * y) >> (4 * x)) & 15;
                        value |= static_cast<uint32_t>(place(alpha4[nibble], to, channel_alpha));
                    } else if (alpha_kind == AlphaBlock::interpolated) {
                        value |= alpha[(alpha_bits >> (3 * pixel)) & 7];
                    }
                    write_word(destination + row * row_bytes + column * out_bytes, value, out_bytes);
                }
            }
        }
    }
}

}  // namespace

// Scales an index by a 16.16 fixed-point step. From 32 to 256 levels the step is 255 * 65536 / 31
// = 539086; index 16 gives 8625376, whose upper half is 131. The division and the shift both
// truncate, so index 31 gives 254.
uint8_t channel_table_entry(uint32_t source_levels, uint32_t destination_levels, uint32_t index) {
    // A channel with fewer than two levels carries no information, and a single level would make
    // the division below divide by zero.
    if (source_levels < 2) return 0;
    // 32-bit two's complement arithmetic throughout, as the table has always been computed; wrapping is
    // spelled out in unsigned arithmetic so that large level counts stay defined.
    const auto numerator = static_cast<int32_t>(destination_levels * 65536u - 65536u);
    const int32_t step = numerator / static_cast<int32_t>(source_levels - 1);
    const auto product = static_cast<int32_t>(index * static_cast<uint32_t>(step));
    return static_cast<uint8_t>(product >> 16);
}

// The rules are tried from top to bottom and the first match returns, so the class rules take
// precedence over the block rules, which test the source code itself. deliver_converted relies on
// a pair without a rule writing nothing.
void convert_pixels(const void* source, void* destination, const ImageInfo& source_info,
                    const ImageInfo& destination_info, uint32_t width, uint32_t height) {
    const PixelFormat from = source_info.format;
    const PixelFormat to = destination_info.format;
    const PixelClass from_class = pixel_class(from);
    const PixelClass to_class = pixel_class(to);
    const uint64_t count = uint64_t{width} * height;
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);

    using C = PixelClass;
    // Grey pixels carry no alpha, so an alpha-only destination becomes fully opaque without the
    // source being read.
    if (from_class == C::grey && to_class == C::alpha) return fill(destination, to, width, height, 0xFF);
    if (from_class == C::grey && to_class == C::colour) return grey_to_colour(source, destination, from, to, count);
    if (from_class == C::alpha && to_class == C::colour) return fill(destination, to, width, height, 0x00);
    if (from_class == C::colour && to_class == C::alpha) return fill(destination, to, width, height, 0xFF);
    if (from_class == C::colour && to_class == C::colour) {
        return colour_to_colour(source, destination, from, to, count, AlphaRule::drop);
    }
    if (from_class == C::colour && to_class == C::colour_alpha) {
        return colour_to_colour(source, destination, from, to, count, AlphaRule::full);
    }
    if (from_class == C::colour_alpha && to_class == C::colour) {
        return colour_to_colour(source, destination, from, to, count, AlphaRule::drop);
    }
    if (from_class == C::colour_alpha &&
        (to_class == C::colour_alpha || to_class == C::palette || to_class == C::other)) {
        // Block codes have no channel rows to build from.
        if (is_block_format(to) || to == pixel_format::raw32_no_rows) return;
        return colour_to_colour(source, destination, from, to, count, AlphaRule::convert);
    }
    if (from == pixel_format::dxt1 && to_class == C::colour) {
        // Images of fewer than 16 pixels are not decoded.
        if (count < 16) return;
        return decode_blocks(in, out, to, width, height, AlphaBlock::none);
    }
    if (from == pixel_format::dxt5 && to_class == C::colour_alpha) {
        return decode_blocks(in, out, to, width, height, AlphaBlock::interpolated);
    }
    // Both codes store alpha as 4-bit values and share one decode; colours are written as stored,
    // without dividing by alpha.
    if ((from == pixel_format::dxt2 || from == pixel_format::dxt3) && to_class == C::colour_alpha) {
        return decode_blocks(in, out, to, width, height, AlphaBlock::explicit4);
    }
}

}  // namespace kst
