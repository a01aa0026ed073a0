/*
 * Decodes uncompressed TGA files into 32-bit bitmaps, a row at a time from one stream. Both public
 * functions go through checked_header, so a size query and a load apply the same header and length
 * checks. The load then opens the file again and only moves forward: past the header, through or
 * over the colour map, then along the rows, so these steps cannot change places. A read that comes
 * up short on the way raises ImageRefused too.
 */
#include "tool/image/targa_format.h"

#include <array>
#include <fstream>
#include <vector>

#include "image/targa_image_parser.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {

namespace {

constexpr uint8_t colour_mapped = 1;
constexpr uint8_t true_colour = 2;
// These two are bits of the descriptor, header byte 17. With both clear, the file starts at the
// bottom left texel.
constexpr uint8_t top_row_first = 0x20;
constexpr uint8_t right_to_left = 0x10;

// The header of a file the loader reads, after the checks read_targa_size describes.
std::array<uint8_t, 18> checked_header(const std::string& path, int32_t& width, int32_t& height) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ImageRefused("cannot open the file");
    }
    std::array<uint8_t, 18> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
        throw ImageRefused("file too short for a TGA header");
    }
    const std::string problem = kst::targa_header_problem(header);
    if (!problem.empty()) {
        throw ImageRefused(problem);
    }
    // The engine's reader takes any of its depths with any of its types; colour-mapped and grey images have 8-bit
    // pixels, true-colour ones more.
    const uint8_t image_type = header[2];
    const uint8_t depth = header[16];
    // The two tests being equal means a mismatch: type 2 with 8 bits gives true and true, type 3
    // with 16 bits gives false and false. Type 2 with 24 bits gives true and false and passes.
    if ((image_type == true_colour) == (depth == 8)) {
        const char* kind = image_type == colour_mapped ? "colour-mapped"
                           : image_type == true_colour ? "true-colour"
                                                       : "grey";
        throw ImageRefused("TARGA image type " + std::to_string(image_type) + " (" + kind + ") with " +
                           std::to_string(depth) +
                           "-bit pixels is not read (colour-mapped and grey images have 8-bit pixels, true-colour "
                           "ones 16, 24 or 32)");
    }
    // Its indices would have nothing to name.
    if (image_type == colour_mapped && header[1] != 1) {
        throw ImageRefused("TARGA image type 1 (colour-mapped) has no colour map (colour map type " +
                           std::to_string(header[1]) + ")");
    }
    width = static_cast<int32_t>(kst::load_le16(&header[12]));
    height = static_cast<int32_t>(kst::load_le16(&header[14]));
    if (!size_acceptable(width, height)) {
        throw ImageRefused(size_refusal(width, height));
    }
    // The length comes after the size check, so an image with a zero or excessive side is refused
    // for its size, however long the file is.
    require_file_bytes(path, kst::targa_file_bytes(header));
    return header;
}

// A short read sets the stream's fail state, which becomes the refusal. A stream that could not be
// opened or positioned fails here as well; a count of zero on a good stream passes, as for an
// empty colour map.
void read_or_refuse(std::ifstream& in, uint8_t* bytes, std::size_t count) {
    if (!in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count))) {
        throw ImageRefused("the file ends before its last texel");
    }
}

// The colour map of a colour-mapped image as blue, green, red and alpha bytes by index.
std::vector<std::array<uint8_t, 4>> read_colour_map(std::ifstream& in, const std::array<uint8_t, 18>& header) {
    const uint32_t first_entry = kst::load_le16(&header[3]);
    const uint32_t entries = kst::load_le16(&header[5]);
    const uint32_t entry_bytes = header[7] == 32 ? 4 : 3;
    // The whole map is read, even entries that no 8-bit index can reach, because the stream must
    // stand at the first row afterwards.
    std::vector<uint8_t> map(std::size_t{entries} * entry_bytes);
    read_or_refuse(in, map.data(), map.size());
    // With 256 entries every possible pixel byte has a colour, so the pixel loop can index without
    // a range check. A map of 10 entries starting at 250 fills 250 to 255 and its last four
    // entries are dropped.
    std::vector<std::array<uint8_t, 4>> palette(256, {0, 0, 0, 255});
    for (uint32_t i = 0; i < entries && first_entry + i < palette.size(); ++i) {
        const uint8_t* entry = &map[std::size_t{i} * entry_bytes];
        palette[first_entry + i] = {entry[0], entry[1], entry[2], entry_bytes == 4 ? entry[3] : uint8_t{255}};
    }
    return palette;
}

}  // namespace

void read_targa_size(const std::string& path, int32_t& width, int32_t& height) { checked_header(path, width, height); }

Bitmap load_targa(const std::string& path) {
    int32_t width = 0;
    int32_t height = 0;
    const std::array<uint8_t, 18> header = checked_header(path, width, height);
    std::ifstream in(path, std::ios::binary);
    // Byte 0 is the length of the identification field that follows the 18-byte header; the colour
    // map or the rows come after it.
    in.seekg(18 + header[0]);
    std::vector<std::array<uint8_t, 4>> palette;
    if (header[2] == colour_mapped) {
        palette = read_colour_map(in, header);
    } else {
        // Adding 1 before the division makes 15-bit entries two bytes and leaves 16, 24 and 32
        // bits at 2, 3 and 4. A map of 256 entries of 24 bits is skipped as 768 bytes; no entries
        // means no move.
        in.seekg(static_cast<std::streamoff>(kst::load_le16(&header[5])) * ((header[7] + 1) / 8), std::ios::cur);
    }
    Bitmap bitmap = allocate_bitmap(width, height);
    const uint32_t depth = header[16];
    const uint32_t pixel_bytes = (depth + 1) / 8;
    const uint8_t descriptor = header[17];
    // TGA rows have no padding, so 5 pixels of 24 bits take exactly 15 bytes. The buffer is reused
    // for every row.
    std::vector<uint8_t> row(std::size_t{pixel_bytes} * static_cast<uint32_t>(width));
    for (int32_t r = 0; r < height; ++r) {
        read_or_refuse(in, row.data(), row.size());
        // Scan lines are bottom-up, as the file keeps its rows unless it says the top row comes first.
        uint8_t* out = scan_line_texel(bitmap.get(), 0, (descriptor & top_row_first) != 0 ? height - 1 - r : r);
        for (int32_t x = 0; x < width; ++x, out += 4) {
            // A right-to-left row is mirrored while it is copied: at width 4, output texel 0 takes
            // stored pixel 3.
            const int32_t stored = (descriptor & right_to_left) != 0 ? width - 1 - x : x;
            const uint8_t* in_pixel = &row[static_cast<std::size_t>(stored) * pixel_bytes];
            if (depth == 8 && header[2] == colour_mapped) {
                const std::array<uint8_t, 4>& entry = palette[in_pixel[0]];
                out[FI_RGBA_BLUE] = entry[0];
                out[FI_RGBA_GREEN] = entry[1];
                out[FI_RGBA_RED] = entry[2];
                out[FI_RGBA_ALPHA] = entry[3];
            } else if (depth == 8) {
                out[FI_RGBA_BLUE] = out[FI_RGBA_GREEN] = out[FI_RGBA_RED] = in_pixel[0];
                out[FI_RGBA_ALPHA] = 255;
            } else if (depth == 16) {
                const uint32_t value = in_pixel[0] | (in_pixel[1] << 8);
                // The multiplication must come first, since 16 / 31 alone would be 0. The value
                // 0x4210 holds 16 in each channel, and 16 * 255 / 31 gives 131. The top bit is not
                // used.
                out[FI_RGBA_BLUE] = static_cast<uint8_t>((value & 0x1F) * 255 / 31);
                out[FI_RGBA_GREEN] = static_cast<uint8_t>(((value >> 5) & 0x1F) * 255 / 31);
                out[FI_RGBA_RED] = static_cast<uint8_t>(((value >> 10) & 0x1F) * 255 / 31);
                out[FI_RGBA_ALPHA] = 255;
            } else {
                out[FI_RGBA_BLUE] = in_pixel[0];
                out[FI_RGBA_GREEN] = in_pixel[1];
                out[FI_RGBA_RED] = in_pixel[2];
                // The fourth byte is read only at 32 bits; at 24 bits it would belong to the next
                // pixel, or lie past the buffer for the last one.
                out[FI_RGBA_ALPHA] = depth == 32 ? in_pixel[3] : uint8_t{255};
            }
        }
    }
    return bitmap;
}

}  // namespace sheetcook
