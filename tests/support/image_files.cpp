/*
 * Builds TGA, BMP, PNG, DDS and two mip layouts in memory as byte vectors. Little-endian builders
 * size a zeroed header, put fields at fixed offsets and append the variable parts, so a field
 * nobody sets reads as zero; PNG grows chunk by chunk instead. Values go in as given, without
 * checks that sizes, depths and pixel data agree, which lets a caller describe a broken file. The
 * DDS helpers work in two stages: they fill a DdsFields that a test may still alter, and make_dds
 * turns it into bytes.
 */
#include "tests/support/image_files.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kst::testing {

// The id length has one byte in the header, so an id of 300 bytes stores 44 while all 300 bytes
// are still appended. Bytes 8 to 11, the image origin, stay zero.
Bytes make_tga(const TgaFields& fields) {
    Bytes bytes(18, 0);
    bytes[0] = static_cast<uint8_t>(fields.id.size());
    bytes[1] = fields.colour_map_type;
    bytes[2] = fields.image_type;
    put_le16(bytes, 3, fields.first_entry);
    put_le16(bytes, 5, fields.map_length);
    bytes[7] = fields.entry_size;
    put_le16(bytes, 12, fields.width);
    put_le16(bytes, 14, fields.height);
    bytes[16] = fields.depth;
    bytes[17] = fields.descriptor;
    append(bytes, fields.id);
    append(bytes, fields.map);
    append(bytes, fields.pixels);
    return bytes;
}

Bytes make_bmp(const BmpFields& fields) {
    // The bounds-checked puts below need room up to offset 50 in the longer form, so an info_size
    // other than 12 and below 36 throws std::out_of_range.
    Bytes bytes(14 + fields.info_size, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_le32(bytes, 14, fields.info_size);
    if (fields.info_size == 12) {
        put_le16(bytes, 18, static_cast<uint16_t>(fields.width));
        put_le16(bytes, 20, static_cast<uint16_t>(fields.height));
        put_le16(bytes, 22, fields.planes);
        put_le16(bytes, 24, fields.depth);
    } else {
        put_le32(bytes, 18, static_cast<uint32_t>(fields.width));
        put_le32(bytes, 22, static_cast<uint32_t>(fields.height));
        put_le16(bytes, 26, fields.planes);
        put_le16(bytes, 28, fields.depth);
        put_le32(bytes, 30, fields.compression);
        put_le32(bytes, 46, fields.colours_used);
    }
    for (const uint32_t mask : fields.masks) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        put_le32(bytes, at, mask);
    }
    append(bytes, fields.palette);
    // With a 40-byte info header and no masks or palette the offset is 14 + 40 = 54. A given
    // offset of 60 stores 60 and adds six zero bytes before the rows. A given offset of 20 is
    // stored too, but the rows still start at 54, because the resize below never shortens the
    // file.
    const size_t offset = fields.pixel_offset >= 0 ? static_cast<size_t>(fields.pixel_offset) : bytes.size();
    put_le32(bytes, 10, static_cast<uint32_t>(offset));
    bytes.resize(std::max(bytes.size(), offset));
    append(bytes, fields.rows);
    // The file size can be stored only now that the rows are in place.
    put_le32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

void append_be32(Bytes& bytes, uint32_t value) {
    // The highest byte goes first: 0x01020304 is appended as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void append_png_chunk(Bytes& png, const PngChunk& chunk) {
    append_be32(png, static_cast<uint32_t>(chunk.data.size()));
    // The CRC covers type and data but not the length, so its start is noted after the length is
    // written. It is kept as an index because the appends that follow may move the buffer.
    const size_t type_at = png.size();
    png.insert(png.end(), chunk.type.begin(), chunk.type.end());
    append(png, chunk.data);
    const uLong crc = crc32(0, png.data() + type_at, static_cast<uInt>(png.size() - type_at));
    // Flipping the lowest bit guarantees a wrong CRC while length, type and data stay readable.
    append_be32(png, static_cast<uint32_t>(crc) ^ (chunk.damaged_crc ? 1u : 0u));
}

Bytes make_png(const PngFields& fields) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    append_be32(header, fields.width);
    append_be32(header, fields.height);
    // Two sides of 4 bytes and these five make the 13 bytes of IHDR; the two zeros are the
    // compression and filter methods.
    header.insert(header.end(), {fields.depth, fields.colour_type, 0, 0, fields.interlace});
    append_png_chunk(png, {"IHDR", header});
    for (const PngChunk& chunk : fields.chunks) {
        append_png_chunk(png, chunk);
    }
    // size goes into compress as the room available and comes back as the length used, so the
    // buffer starts at the worst case and is trimmed afterwards. Without the trim, zero bytes
    // would trail the stream inside IDAT.
    uLongf size = compressBound(static_cast<uLong>(fields.rows.size()));
    Bytes data(size);
    if (compress(data.data(), &size, fields.rows.data(), static_cast<uLong>(fields.rows.size())) != Z_OK) {
        throw std::runtime_error("test PNG rows not compressed");
    }
    data.resize(size);
    append_png_chunk(png, {"IDAT", data});
    for (const PngChunk& chunk : fields.after_data) {
        append_png_chunk(png, chunk);
    }
    append_png_chunk(png, {"IEND", {}});
    return png;
}

Bytes png_after_header(const PngFields& header, const std::vector<PngChunk>& chunks, std::size_t cut_to) {
    Bytes bytes = make_png(header);
    // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, CRC 4), which makes 33.
    // Whatever make_png wrote after that, the chunks and rows of `header` included, is dropped.
    bytes.resize(33);
    for (const PngChunk& chunk : chunks) append_png_chunk(bytes, chunk);
    // A cut_to beyond the end lengthens the file with zero bytes instead of cutting it.
    if (cut_to != 0) bytes.resize(cut_to);
    return bytes;
}

// The code must have at least four readable chars. "DXT1" gives 0x31545844, which put_le32 writes
// back as the letters in order. The casts to uint8_t keep a negative char from spreading its sign
// over the higher bytes.
uint32_t four_cc(const char* code) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

Bytes make_dds(const DdsFields& fields) {
    Bytes bytes(128, 0);
    bytes[0] = 'D';
    bytes[1] = 'D';
    bytes[2] = 'S';
    bytes[3] = ' ';
    // The header's own size, 124, and the pixel format's, 32 at offset 76, are fixed here, so a
    // test that wants them wrong has to patch the finished bytes.
    put_le32(bytes, 4, 124);
    put_le32(bytes, 8, fields.flags);
    put_le32(bytes, 12, fields.height);
    put_le32(bytes, 16, fields.width);
    put_le32(bytes, 20, fields.linear_size);
    put_le32(bytes, 28, fields.mip_count);
    put_le32(bytes, 76, 32);
    put_le32(bytes, 80, fields.pf_flags);
    put_le32(bytes, 84, fields.four_cc);
    put_le32(bytes, 88, fields.bit_count);
    put_le32(bytes, 92, fields.red_mask);
    put_le32(bytes, 96, fields.green_mask);
    put_le32(bytes, 100, fields.blue_mask);
    put_le32(bytes, 104, fields.alpha_mask);
    put_le32(bytes, 108, fields.caps);
    put_le32(bytes, 112, fields.caps2);
    append(bytes, fields.data);
    return bytes;
}

namespace {

DdsFields dds_levels(uint32_t width, uint32_t height, uint32_t mip_count) {
    DdsFields fields;
    fields.width = width;
    fields.height = height;
    fields.mip_count = mip_count;
    fields.caps = dds_caps_texture;
    // A count of 0 or 1 is still stored in the header, but without the flags that announce levels.
    if (mip_count > 1) {
        fields.flags |= dds_has_mip_count;
        fields.caps |= dds_caps_complex | dds_caps_mip_map;
    }
    return fields;
}

}  // namespace

DdsFields dds_a8r8g8b8(uint32_t width, uint32_t height, uint32_t mip_count) {
    DdsFields fields = dds_levels(width, height, mip_count);
    fields.flags |= dds_has_pitch;
    // Here the field holds the bytes of one row, as dds_has_pitch says: 64 for a width of 16.
    fields.linear_size = width * 4;
    fields.pf_flags = dds_pixels_rgb | dds_pixels_with_alpha;
    fields.bit_count = 32;
    fields.alpha_mask = 0xFF000000;
    fields.red_mask = 0x00FF0000;
    fields.green_mask = 0x0000FF00;
    fields.blue_mask = 0x000000FF;
    return fields;
}

// linear_size stays 0 and neither size flag is set, so a test that needs the block data's size in
// the header sets both itself.
DdsFields dds_block(const char* code, uint32_t width, uint32_t height, uint32_t mip_count) {
    DdsFields fields = dds_levels(width, height, mip_count);
    fields.pf_flags = dds_pixels_four_cc;
    fields.four_cc = four_cc(code);
    return fields;
}

Bytes make_a8r8g8b8_dds(uint32_t width, uint32_t height, uint32_t levels, bool cube, const Bytes& texels) {
    DdsFields fields = dds_a8r8g8b8(width, height, levels);
    if (cube) {
        // Added with |= because several levels have already put their own bits into caps.
        fields.caps |= dds_caps_complex;
        fields.caps2 = dds_caps2_cube_map | dds_caps2_all_faces;
    }
    fields.data = texels;
    return make_dds(fields);
}

// The header stores no length for palette or data, so nothing in the file marks where one ends and
// the other starts.
Bytes make_mip2(uint32_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t levels, const Bytes& palette,
                const Bytes& data) {
    Bytes bytes(24, 0);
    bytes[0] = 'M';
    bytes[1] = 'I';
    bytes[2] = 'P';
    bytes[3] = '2';
    put_le32(bytes, 4, kind);
    put_le32(bytes, 8, format);
    put_le32(bytes, 12, width);
    put_le32(bytes, 16, height);
    put_le32(bytes, 20, levels);
    append(bytes, palette);
    append(bytes, data);
    return bytes;
}

Bytes make_mip_old(uint32_t format, uint32_t width, uint32_t height, const Bytes& data) {
    Bytes bytes(16, 0);
    put_le32(bytes, 0, 0x4B53C446);
    put_le32(bytes, 4, format);
    put_le32(bytes, 8, width);
    put_le32(bytes, 12, height);
    append(bytes, data);
    return bytes;
}

}  // namespace kst::testing
