/*
 * Reads and writes uncompressed TGA images. open takes in the 18-byte header, refuses what
 * targa_header_problem names and derives size and layout; read_into then finds the colour map and
 * pixels from that stored header, so it needs a successful open first. Pixels pass through up to
 * three stages: reordering to top row first, resampling to the requested size, and delivery as a
 * copy or a conversion. write_targa works without a parser and produces headers that open accepts.
 */
#include "image/targa_image_parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/image_limits.h"
#include "image/pixel_format.h"

namespace kst {

namespace {

// Header fields by byte offset.
constexpr size_t id_length_at = 0;
constexpr size_t colour_map_type_at = 1;
constexpr size_t image_type_at = 2;
constexpr size_t first_entry_at = 3;
// Counts entries, not bytes; the byte length also depends on the entry size.
constexpr size_t map_length_at = 5;
constexpr size_t entry_size_at = 7;
constexpr size_t width_at = 12;
constexpr size_t height_at = 14;
constexpr size_t depth_at = 16;
constexpr size_t descriptor_at = 17;

constexpr uint8_t right_to_left = 0x10;
constexpr uint8_t top_row_first = 0x20;

}  // namespace

TargaImageParser::TargaImageParser() = default;

TargaImageParser::~TargaImageParser() = default;

// The object comes from new and nothing here keeps hold of it, so the caller has to delete it.
ImageParser* create_targa_image_parser() { return new TargaImageParser(); }

std::string targa_header_problem(const std::array<uint8_t, 18>& header) {
    const uint8_t image_type = header[image_type_at];
    if (image_type != 1 && image_type != 2 && image_type != 3) {
        // Types 9 to 11 are the run-length encoded forms of 1 to 3.
        const bool run_length = image_type >= 9 && image_type <= 11;
        return "Unsupported TARGA type " + std::to_string(image_type) + (run_length ? " (run-length encoded)" : "");
    }
    const uint8_t entry_size = header[entry_size_at];
    // Entry size matters only for colour-mapped images here. Other types may carry a map of
    // another entry size, which read_into skips.
    if (image_type == 1 && entry_size != 24 && entry_size != 32) {
        return "Palettized TARGA files with palette resolution other than 24 or 32 bits unsupported";
    }
    const uint8_t depth = header[depth_at];
    // The upper descriptor bits hold the row and pixel order, so they are masked off: 0x28 gives 8
    // attribute bits.
    const uint32_t attribute_bits = header[descriptor_at] & 0x0F;
    uint32_t required_bits = 0;
    switch (depth) {
        case 8:
        case 32: required_bits = 8; break;
        case 16:
        case 24: break;
        default: return "Unsupported color depth (" + std::to_string(depth) + " bits)";
    }
    if (attribute_bits != required_bits) {
        return "Unsupported color depth (" + std::to_string(depth) + " bits with " + std::to_string(attribute_bits) +
               " attribute bits)";
    }
    return {};
}

uint64_t targa_file_bytes(const std::array<uint8_t, 18>& header) {
    // Adding 1 before dividing makes 15 bits count as 2 bytes, while 8, 16, 24 and 32 still give
    // 1, 2, 3 and 4. A 100 x 50 image of 24 bits without id or map gives 18 + 15000 = 15018.
    const uint64_t entry_bytes = (header[entry_size_at] + 1u) / 8;
    const uint64_t pixel_bytes = (header[depth_at] + 1u) / 8;
    return 18 + uint64_t{header[id_length_at]} + load_le16(&header[map_length_at]) * entry_bytes +
           uint64_t{load_le16(&header[width_at])} * load_le16(&header[height_at]) * pixel_bytes;
}

void TargaImageParser::open() {
    // The member is closed first and set again only as the last step, so an open that ends early
    // leaves the parser closed instead of tied to the previous file.
    archive_ = closed_archive();
    Archive archive = open_file();
    std::array<uint8_t, 18> header{};
    read_exact(archive, header.data(), header.size());
    // Stored before the checks, so header() also shows the bytes of a file that is then refused.
    header_ = header;

    const std::string problem = targa_header_problem(header);
    if (!problem.empty()) fail(problem);
    info_.width = load_le16(&header[width_at]);
    info_.height = load_le16(&header[height_at]);
    switch (header[depth_at]) {
        case 8: info_.format = header[image_type_at] == 1 ? pixel_format::palette8 : pixel_format::grey8; break;
        case 16: info_.format = pixel_format::x1r5g5b5; break;
        case 24: info_.format = pixel_format::r8g8b8; break;
        // The header check has left only 32 bits for this case.
        default: info_.format = pixel_format::a8r8g8b8; break;
    }
    archive_ = archive;
}

// Only the archive is dropped; header() and image_info() keep answering for the last file.
void TargaImageParser::close() { archive_ = closed_archive(); }

void TargaImageParser::read_into(const ImageReadTarget& target, const ImageInfo& requested) {
    require_open(archive_);
    const uint32_t id_length = header_[id_length_at];
    const uint32_t first_entry = load_le16(&header_[first_entry_at]);
    const uint32_t map_length = load_le16(&header_[map_length_at]);
    const uint32_t entry_size = header_[entry_size_at];
    const uint32_t entry_bytes = (entry_size + 1) / 8;
    const uint64_t map_start = 18 + id_length;
    // The map's length is added whatever the colour map type byte says, as in targa_file_bytes.
    const uint64_t pixel_start = map_start + uint64_t{map_length} * entry_bytes;

    // The palette: only the entries the caller has room for are written; the colour map is skipped whole. Maps
    // of 24- and 32-bit entries fill it; a map of other entries (16 bits, say, beside a true-colour image) is
    // not taken 4 bytes an entry, which would turn pixel bytes into entries and start the rows in the wrong
    // place: the palette is left alone and the rows start after the map.
    if (header_[colour_map_type_at] == 1 && target.palette != nullptr && (entry_size == 24 || entry_size == 32)) {
        const std::vector<uint8_t> map = read_bytes(archive_, map_start, uint64_t{map_length} * entry_bytes);
        for (uint32_t i = 0; i < map_length; ++i) {
            const uint32_t index = first_entry + i;
            // The index only grows, so the first one out of range ends the loop.
            if (index >= target.palette_entries) break;
            const uint8_t* entry = &map[size_t{i} * entry_bytes];
            // Entries are stored blue first. A 3-byte entry has no alpha and is made opaque: bytes
            // 10 20 30 (hex) become 0xFF302010.
            target.palette[index] =
                entry_bytes == 3 ? 0xFF000000u | (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0]
                                 : load_le32(entry);
        }
    }

    const uint32_t pixel_bytes = (header_[depth_at] + 1u) / 8;
    const uint32_t width = info_.width;
    const uint32_t height = info_.height;
    const uint64_t row_bytes = uint64_t{pixel_bytes} * width;
    const uint64_t total = row_bytes * height;
    // An image without pixels ends here, after the palette has been filled.
    if (total == 0) return;
    const std::vector<uint8_t> stored = read_bytes(archive_, pixel_start, total);

    // Rows top first, each left to right.
    const uint8_t descriptor = header_[descriptor_at];
    std::vector<uint8_t> image(stored.size());
    for (uint32_t r = 0; r < height; ++r) {
        // Without the flag the file starts with the bottom row: at height 4, stored row 0 goes to
        // output row 3 and row 3 to row 0.
        const uint32_t out_row = (descriptor & top_row_first) != 0 ? r : height - 1 - r;
        const uint8_t* in = &stored[r * row_bytes];
        uint8_t* out = &image[out_row * row_bytes];
        if ((descriptor & right_to_left) == 0) {
            std::memcpy(out, in, static_cast<size_t>(row_bytes));
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                // Mirrors whole pixels, keeping the byte order inside each one.
                std::memcpy(out + uint64_t{x} * pixel_bytes, in + uint64_t{width - 1 - x} * pixel_bytes, pixel_bytes);
            }
        }
    }

    // A request with a zero side gets the palette but no pixels.
    if (requested.width == 0 || requested.height == 0) return;
    if (requested.width != width || requested.height != height) {
        if (width == 0 || height == 0) return;
        // Nearest neighbour in 16.16 fixed point.
        const uint32_t stored_pixel = bytes_per_pixel(info_.format);
        const std::optional<uint64_t> size = checked_mul(uint64_t{requested.width} * requested.height, stored_pixel);
        // A product that overflows 64 bits is passed on as the largest value, so it is judged as
        // too big a size rather than as a small wrapped one. This has to come before the
        // allocation.
        check_buffer_size(size.value_or(UINT64_MAX));
        std::vector<uint8_t> resized(static_cast<size_t>(*size));
        // Rounding the step down keeps each source index below the stored size. Going from 4 to 8
        // columns gives a step of 32768, so the columns read are 0, 0, 1, 1, 2, 2, 3, 3.
        const uint64_t x_step = (uint64_t{width} * 65536) / requested.width;
        const uint64_t y_step = (uint64_t{height} * 65536) / requested.height;
        for (uint64_t j = 0; j < requested.height; ++j) {
            const uint64_t source_row = (j * y_step) >> 16;
            uint8_t* out = &resized[j * requested.width * stored_pixel];
            for (uint64_t i = 0; i < requested.width; ++i) {
                const uint64_t source_column = (i * x_step) >> 16;
                std::memcpy(out + i * stored_pixel, &image[(source_row * width + source_column) * pixel_bytes],
                            std::min(stored_pixel, pixel_bytes));
            }
        }
        // From here on image has the requested size, which both deliveries below count on.
        image.swap(resized);
    }

    if (info_.format != requested.format) {
        deliver_converted(target, image, info_.format, requested);
    } else {
        deliver_copy(target, image.data(), image_bytes(info_.format, requested.width, requested.height));
    }
}

bool write_targa(Archive& archive, const ImageInfo& info, const void* pixels) {
    if (info.format != pixel_format::x8r8g8b8 && info.format != pixel_format::a8r8g8b8) return false;
    // The header has 16 bits for each side. Both refusals come before the first write, so the
    // archive is still untouched.
    if (info.width > 0xFFFF || info.height > 0xFFFF) return false;
    std::array<uint8_t, 18> header{};
    header[image_type_at] = 2;
    header[width_at] = static_cast<uint8_t>(info.width);
    header[width_at + 1] = static_cast<uint8_t>(info.width >> 8);
    header[height_at] = static_cast<uint8_t>(info.height);
    header[height_at + 1] = static_cast<uint8_t>(info.height >> 8);
    header[depth_at] = static_cast<uint8_t>(bytes_per_pixel(info.format) * 8);
    // The reader demands 8 attribute bits at 32 bits depth, so they are declared for x8r8g8b8 too;
    // such a file reads back as a8r8g8b8.
    header[descriptor_at] = top_row_first | 8;
    archive.checked_write(header.data(), header.size());

    const auto* bytes = static_cast<const uint8_t*>(pixels);
    uint64_t left = image_bytes(info.format, info.width, info.height);
    while (left > 0) {
        // The length is passed as 32 bits, while the largest image is close to 16 GiB, so it goes
        // out in pieces of at most 1 GiB. An empty image writes just the header.
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(left, 1u << 30));
        archive.checked_write(bytes, piece);
        bytes += piece;
        left -= piece;
    }
    return true;
}

}  // namespace kst
