#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/le_bytes.h"

// Image files built field by field, so tests can write both well-formed files and every kind of broken one.
namespace kst::testing {

// Fields of a TGA file, header first; `map` and `pixels` are stored as given.
struct TgaFields {
    Bytes id;
    uint8_t colour_map_type = 0;
    uint8_t image_type = 2;
    uint16_t first_entry = 0;
    uint16_t map_length = 0;
    uint8_t entry_size = 0;
    Bytes map;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 32;
    uint8_t descriptor = 0x28;
    Bytes pixels;
};
Bytes make_tga(const TgaFields& fields);

// Flags of a DDS header: the fields that hold values (flags), the pixel format (pf_flags) and what the file holds
// (caps, caps2).
constexpr uint32_t dds_has_caps = 0x1;
constexpr uint32_t dds_has_height = 0x2;
constexpr uint32_t dds_has_width = 0x4;
constexpr uint32_t dds_has_pitch = 0x8;
constexpr uint32_t dds_has_pixel_format = 0x1000;
constexpr uint32_t dds_has_mip_count = 0x20000;
constexpr uint32_t dds_has_linear_size = 0x80000;
constexpr uint32_t dds_pixels_with_alpha = 0x1;
constexpr uint32_t dds_pixels_four_cc = 0x4;
constexpr uint32_t dds_pixels_rgb = 0x40;
constexpr uint32_t dds_caps_complex = 0x8;
constexpr uint32_t dds_caps_texture = 0x1000;
constexpr uint32_t dds_caps_mip_map = 0x400000;
constexpr uint32_t dds_caps2_cube_map = 0x200;
constexpr uint32_t dds_caps2_all_faces = 0xFC00;  // positive and negative x, y and z

// Fields of a DDS file; `data` follows the 128 bytes of magic and header.
struct DdsFields {
    uint32_t flags = dds_has_caps | dds_has_height | dds_has_width | dds_has_pixel_format;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t linear_size = 0;
    uint32_t mip_count = 0;
    uint32_t four_cc = 0;  // as the 4 bytes are read little-endian
    uint32_t pf_flags = 0;
    uint32_t bit_count = 0;
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
    uint32_t caps = 0;
    uint32_t caps2 = 0;
    Bytes data;
};
uint32_t four_cc(const char* code);
Bytes make_dds(const DdsFields& fields);
// The fields a writer sets for uncompressed A8R8G8B8 texels or for blocks of a FourCC format (with the levels
// flagged when there is more than one); no data.
DdsFields dds_a8r8g8b8(uint32_t width, uint32_t height, uint32_t mip_count);
DdsFields dds_block(const char* code, uint32_t width, uint32_t height, uint32_t mip_count);
// A whole A8R8G8B8 file: `levels` levels from width x height down, of one face or of the six of a cube map;
// `texels` holds them face by face, level by level, rows from the top, each texel as blue, green, red, alpha.
Bytes make_a8r8g8b8_dds(uint32_t width, uint32_t height, uint32_t levels, bool cube, const Bytes& texels);

// Fields of a BMP file with a 40-byte info header (or a longer one, zero beyond the first 40 bytes), or with the
// 12-byte OS/2 one when info_size is 12 (16-bit sides; compression and colours_used are not stored). `masks`
// follow the info header when given, then `palette`; `rows` are stored as given, bottom row first unless height
// is negative. The pixel offset is where the rows start unless one is given.
struct BmpFields {
    uint32_t info_size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t depth = 24;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    std::vector<uint32_t> masks;
    Bytes palette;
    Bytes rows;
    int64_t pixel_offset = -1;
};
Bytes make_bmp(const BmpFields& fields);

// A big-endian 32-bit number, as PNG files store them.
void append_be32(Bytes& bytes, uint32_t value);

// One PNG chunk: its length, type and data, then the CRC of type and data (with one bit flipped when damaged_crc).
struct PngChunk {
    std::string type;
    Bytes data;
    bool damaged_crc = false;
};
void append_png_chunk(Bytes& png, const PngChunk& chunk);

// Fields of a PNG file: the signature, the header chunk, `chunks` as given, one image data chunk holding `rows`
// compressed (each scan line with its filter byte first; the passes of an interlaced image one after the other),
// `after_data` as given, and the end chunk.
struct PngFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 8;
    uint8_t colour_type = 6;
    uint8_t interlace = 0;
    std::vector<PngChunk> chunks;
    Bytes rows;
    std::vector<PngChunk> after_data;
};
Bytes make_png(const PngFields& fields);
// The signature and the header chunk of `header`, then `chunks` as given and nothing else, cut to `cut_to` bytes
// when that is not 0.
Bytes png_after_header(const PngFields& header, const std::vector<PngChunk>& chunks, std::size_t cut_to = 0);

// A "MIP2" file: header, the palette when given, then `data`.
Bytes make_mip2(uint32_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t levels, const Bytes& palette,
                const Bytes& data);
// The older layout: magic 0x4B53C446, format, width, height, then `data`.
Bytes make_mip_old(uint32_t format, uint32_t width, uint32_t height, const Bytes& data);

}  // namespace kst::testing
