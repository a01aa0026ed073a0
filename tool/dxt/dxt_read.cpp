/*
 * Reads a DDS file through a callback into RGBA levels. The header alone decides the stored
 * format, the level sizes and the bytes needed, and these are checked before pixel memory is
 * allocated. Each level is then read whole into a reused buffer, decoded and appended to the
 * image. The callback is called strictly in file order, without seeking, and a failure leaves the
 * image empty.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tool/dxt/block_codec.h"
#include "tool/dxt/dds_header.h"
#include "tool/dxt/dxt_kit.h"

namespace dxtkit {

namespace {

// Limits the decoded size of level 0: 16384 x 16384 at 4 bytes is exactly 2^30 and still passes.
constexpr uint64_t max_level_rgba_bytes = uint64_t{1} << 30;

enum class StoredFormat {
    kDxt1,
    kDxt3,
    kDxt5,
    kArgb32,
    kA8L8,
    kFloatRgba
};

// Formats in the order the engine's own DDS reader tests them, so that every file it indexes can be read here.
bool stored_format(const DdsHeader& h, StoredFormat& format) {
    // The first match wins: the DXT codes come before the bit masks, and the masks before the
    // float code. pf_flags is not consulted. When nothing matches, `format` stays unset and must
    // not be used.
    const uint32_t cc = h.pf_four_cc;
    if (cc == four_cc('D', 'X', 'T', '1')) {
        format = StoredFormat::kDxt1;
    } else if (cc == four_cc('D', 'X', 'T', '2') || cc == four_cc('D', 'X', 'T', '3')) {
        format = StoredFormat::kDxt3;
    } else if (cc == four_cc('D', 'X', 'T', '4') || cc == four_cc('D', 'X', 'T', '5')) {
        format = StoredFormat::kDxt5;
    } else if (h.pf_bit_count == 32 && h.pf_alpha_mask == 0xFF000000 && h.pf_red_mask == 0x00FF0000 &&
               h.pf_green_mask == 0x0000FF00 && h.pf_blue_mask == 0x000000FF) {
        format = StoredFormat::kArgb32;
    } else if (h.pf_bit_count == 16 && h.pf_alpha_mask == 0xFF00 && h.pf_red_mask == 0x00FF) {
        format = StoredFormat::kA8L8;
    } else if (cc == fourcc_float_rgba) {
        format = StoredFormat::kFloatRgba;
    } else {
        return false;
    }
    return true;
}

detail::BlockFormat block_format(StoredFormat format) {
    switch (format) {
        case StoredFormat::kDxt3: return detail::BlockFormat::kDxt3;
        case StoredFormat::kDxt5: return detail::BlockFormat::kDxt5;
        default: return detail::BlockFormat::kDxt1;
    }
}

bool is_compressed(StoredFormat format) {
    return format == StoredFormat::kDxt1 || format == StoredFormat::kDxt3 || format == StoredFormat::kDxt5;
}

uint64_t stored_level_bytes(uint32_t w, uint32_t h, StoredFormat format) {
    if (is_compressed(format)) {
        return detail::compressed_level_bytes(w, h, block_format(format));
    }
    // Computed in 64 bits, so the caller can add up levels without wrapping.
    const uint64_t texels = static_cast<uint64_t>(w) * h;
    switch (format) {
        case StoredFormat::kA8L8: return texels * 2;
        case StoredFormat::kFloatRgba: return texels * 16;
        default: return texels * 4;
    }
}

uint8_t float_to_byte(float value) {
    // Written as a negated test because every comparison with NaN is false; `value <= 0.0f` would
    // let NaN through to the rounding below.
    if (!(value > 0.0f)) {  // also NaN
        return 0;
    }
    if (value >= 1.0f) {
        return 255;
    }
    // Only values strictly between 0 and 1 get here, so the result fits a byte: 0.5 gives 127.5,
    // which rounds to 128.
    return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// Expects `stored` to hold stored_level_bytes for this size and level.rgba to be sized already;
// nothing is resized here.
void decode_level(const std::vector<uint8_t>& stored, StoredFormat format, DxtLevel& level) {
    const std::size_t texels = static_cast<std::size_t>(level.width) * level.height;
    uint8_t* out = level.rgba.data();
    const uint8_t* in = stored.data();
    switch (format) {
        case StoredFormat::kArgb32:
            for (std::size_t i = 0; i < texels; ++i) {
                out[4 * i + 0] = in[4 * i + 2];
                out[4 * i + 1] = in[4 * i + 1];
                out[4 * i + 2] = in[4 * i + 0];
                out[4 * i + 3] = in[4 * i + 3];
            }
            break;
        case StoredFormat::kA8L8:
            for (std::size_t i = 0; i < texels; ++i) {
                // The single luminance byte becomes a grey pixel.
                out[4 * i + 0] = out[4 * i + 1] = out[4 * i + 2] = in[2 * i];
                out[4 * i + 3] = in[2 * i + 1];
            }
            break;
        case StoredFormat::kFloatRgba:
            // Counts components, not pixels, as all four channels convert alike.
            for (std::size_t i = 0; i < 4 * texels; ++i) {
                float value;
                // Copied out because the byte buffer is not a float array; memcpy avoids the
                // aliasing and alignment rules a pointer cast would break.
                std::memcpy(&value, in + 4 * i, sizeof value);
                out[i] = float_to_byte(value);
            }
            break;
        default: detail::decompress_level(in, level.width, level.height, out, block_format(format)); break;
    }
}

}  // namespace

int dxt_read_dds(DxtImage& out, int pixel_format, uint32_t max_levels, DxtReadFn read, void* user_data,
                 uint64_t source_bytes) {
    out.clear();
    if (pixel_format != kPF_RGBA || read == nullptr) {
        return kErrBadArgument;
    }
    uint8_t raw[dds_header_bytes];
    if (read(raw, sizeof raw, user_data) != 0) {
        return kErrReadCallback;
    }
    // As the engine's own reader, which decides what is indexed: the magic and the header's size field are not
    // compared, and the depth of a volume texture is not consulted (its level 0 is its first slice, and its levels
    // are read where a flat texture's would lie).
    const DdsHeader header = DdsHeader::from_bytes(raw);
    // Tested before format and size, so a cube map is reported as one even when its pixel format
    // is not supported here.
    if ((header.caps2 & dds_caps2_cube_map) != 0) {
        out.set_cube(true);
        return kOk;
    }
    StoredFormat format;
    if (!stored_format(header, format)) {
        return kErrUnsupportedDds;
    }
    // Files without mipmaps may leave the count at 0; level 0 is there all the same.
    const uint32_t count = header.mip_map_count == 0 ? 1 : header.mip_map_count;
    if (count > dds_max_levels) {
        return kErrBadHeader;
    }
    if (header.width < 1 || header.height < 1) {
        return kErrBadHeader;
    }
    // The product is taken in 64 bits, since two sides of 65536 at 4 bytes give 2^34.
    if (header.width > dds_max_side || header.height > dds_max_side ||
        static_cast<uint64_t>(header.width) * header.height * 4 > max_level_rgba_bytes) {
        return kErrTooLarge;
    }
    // Only the levels asked for have to be present: with max_levels 1, a file cut off after level
    // 0 still reads.
    const uint32_t wanted = max_levels == 0 ? count : std::min(count, max_levels);
    uint64_t level_bytes = 0;
    for (uint32_t k = 0; k < wanted; ++k) {
        level_bytes += stored_level_bytes(std::max<uint32_t>(1, header.width >> k),
                                          std::max<uint32_t>(1, header.height >> k), format);
    }
    // The first test keeps the unsigned subtraction from wrapping. A 256 x 256 DXT1 level has 64 x
    // 64 blocks of 8 bytes, 32768 in all, so source_bytes must be at least 32896.
    if (source_bytes < dds_header_bytes || level_bytes > source_bytes - dds_header_bytes) {
        return kErrTruncated;
    }

    std::vector<uint8_t> stored;
    for (uint32_t k = 0; k < wanted; ++k) {
        DxtLevel level;
        level.width = std::max<uint32_t>(1, header.width >> k);
        level.height = std::max<uint32_t>(1, header.height >> k);
        stored.resize(static_cast<std::size_t>(stored_level_bytes(level.width, level.height, format)));
        if (read(stored.data(), stored.size(), user_data) != 0) {
            // Drops the levels already decoded, so the caller never sees part of a chain.
            out.clear();
            return kErrReadCallback;
        }
        level.rgba.resize(static_cast<std::size_t>(level.width) * level.height * 4);
        decode_level(stored, format, level);
        out.append_level(std::move(level));
    }
    return kOk;
}

}  // namespace dxtkit
