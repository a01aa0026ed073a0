/*
 * Turns a DDS header into a table of file offsets and sizes, one entry per face and level, and
 * serves reads from it. open() checks the header, builds the table and keeps the archive;
 * read_into() picks an entry by selected face and requested size, then copies the bytes or passes
 * them to the converter. Since open() also goes back to face 0, a face has to be selected after
 * it. The table outlives close(), but reading needs the archive open.
 */
#include "image/dds_image_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/image_limits.h"
#include "image/pixel_format.h"

namespace kst {

namespace {

// Header fields by offset in the file (the header itself starts after the 4-byte magic).
constexpr size_t flags_at = 8;
constexpr size_t height_at = 12;
constexpr size_t width_at = 16;
constexpr size_t linear_size_at = 20;
constexpr size_t mip_count_at = 28;
constexpr size_t four_cc_at = 84;
constexpr size_t bit_count_at = 88;
constexpr size_t red_mask_at = 92;
constexpr size_t alpha_mask_at = 104;
constexpr size_t green_mask_at = 96;
constexpr size_t blue_mask_at = 100;
constexpr size_t caps2_at = 112;
constexpr uint64_t pixel_data_at = 128;

constexpr uint32_t linear_size_given = 0x80000;
constexpr uint32_t cube_map = 0x200;

// Takes offsets counted from the start of the file, while the array begins after the 4-byte magic:
// height_at, 12, is array index 8.
uint32_t field(const std::array<uint8_t, 124>& header, size_t file_offset) {
    return load_le32(&header[file_offset - 4]);
}

bool four_cc_is(const std::array<uint8_t, 124>& header, const char* code) {
    return std::memcmp(&header[four_cc_at - 4], code, 4) == 0;
}

uint32_t faces_of(const std::array<uint8_t, 124>& header) { return (field(header, caps2_at) & cube_map) != 0 ? 6 : 1; }

std::string hex32(uint32_t value) {
    // Room for "0x", eight digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// What the header says of a pixel format this reader does not read, so that a refusal names it: the DXGI format
// of a DX10 header (`dxgi_format`, read by the caller), the FourCC code, or the bit count and masks.
std::string format_description(const std::array<uint8_t, 124>& header, uint32_t dxgi_format) {
    if (four_cc_is(header, "DX10")) return "DX10 header, DXGI format " + std::to_string(dxgi_format);
    const uint32_t code = field(header, four_cc_at);
    if (code != 0) {
        const uint8_t* bytes = &header[four_cc_at - 4];
        // The code is quoted only if all four bytes are printable ASCII; otherwise it is given as
        // a decimal number, which keeps control bytes out of the message.
        if (std::all_of(bytes, bytes + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; })) {
            return "FourCC \"" + std::string(bytes, bytes + 4) + "\"";
        }
        return "FourCC " + std::to_string(code);
    }
    return std::to_string(field(header, bit_count_at)) + "-bit pixels with masks red " +
           hex32(field(header, red_mask_at)) + ", green " + hex32(field(header, green_mask_at)) + ", blue " +
           hex32(field(header, blue_mask_at)) + ", alpha " + hex32(field(header, alpha_mask_at));
}

}  // namespace

DDSImageParser::DDSImageParser() = default;

DDSImageParser::~DDSImageParser() = default;

ImageParser* create_dds_image_parser() { return new DDSImageParser(); }

uint32_t DDSImageParser::face_count() const { return faces_of(header_); }

// The table holds faces times levels entries, so 24 entries of a cube map are 4 levels. Before the
// first successful open the zeroed header counts as one face and the empty table gives 0 levels.
uint32_t DDSImageParser::level_count() const { return static_cast<uint32_t>(level_offsets_.size() / face_count()); }

void DDSImageParser::open() {
    face_ = 0;
    // Dropped before anything can fail, so that after a failed open the reader is closed and does
    // not go on serving the previous file.
    archive_ = closed_archive();
    Archive archive = open_file();
    std::array<uint8_t, 4> magic{};
    std::array<uint8_t, 124> header{};
    read_exact(archive, magic.data(), magic.size());
    read_exact(archive, header.data(), header.size());

    PixelFormat format = 0;
    // Stays true for the DXT formats only; the layout loop accepts the header's own size for level
    // 0 just for those.
    bool compressed = true;
    const uint32_t bit_count = field(header, bit_count_at);
    const uint32_t alpha_mask = field(header, alpha_mask_at);
    const uint32_t red_mask = field(header, red_mask_at);
    // The letter codes are compared first, so the bit count and masks matter only when none of the
    // five matches.
    if (four_cc_is(header, "DXT1")) {
        format = pixel_format::dxt1;
    } else if (four_cc_is(header, "DXT2")) {
        format = pixel_format::dxt2;
    } else if (four_cc_is(header, "DXT3")) {
        format = pixel_format::dxt3;
    } else if (four_cc_is(header, "DXT4")) {
        format = pixel_format::dxt4;
    } else if (four_cc_is(header, "DXT5")) {
        format = pixel_format::dxt5;
    } else if (bit_count == 32 && alpha_mask == 0xFF000000 && red_mask == 0x00FF0000 &&
               field(header, green_mask_at) == 0x0000FF00 && field(header, blue_mask_at) == 0x000000FF) {
        format = pixel_format::a8r8g8b8;
        compressed = false;
    } else if (bit_count == 16 && alpha_mask == 0xFF00 && red_mask == 0x00FF) {
        format = pixel_format::a8l8;
        compressed = false;
    } else if (field(header, four_cc_at) == 116) {
        // Here the code field holds a plain number instead of four letters, hence the integer
        // comparison.
        format = pixel_format::four_float32;
        compressed = false;
    } else {
        // The DX10 header's first field, right after the standard header, is its DXGI format.
        std::array<uint8_t, 4> dxgi_format{};
        // The archive stands at offset 128 after the two reads above, which is where this field
        // begins. It is read only to name the format in the refusal.
        if (four_cc_is(header, "DX10")) read_exact(archive, dxgi_format.data(), dxgi_format.size());
        fail("Has an unrecognized DDS file type (" + format_description(header, load_le32(dxgi_format.data())) + ").");
    }

    const uint32_t width = field(header, width_at);
    const uint32_t height = field(header, height_at);
    if (width > image_limits::max_side || height > image_limits::max_side) fail("Image too large");
    const uint32_t mip_count = field(header, mip_count_at);
    // Checked before the table is built, because the count sizes both vectors and is the range of
    // the shifts below.
    if (mip_count > image_limits::max_levels) fail("Invalid mip map count");
    // A count of 0 still means one level, the full image.
    const uint32_t levels = std::max<uint32_t>(mip_count, 1);
    const uint32_t faces = faces_of(header);

    std::vector<uint64_t> offsets, sizes;
    offsets.reserve(size_t{faces} * levels);
    sizes.reserve(size_t{faces} * levels);
    uint64_t offset = pixel_data_at;
    for (uint32_t face = 0; face < faces; ++face) {
        for (uint32_t level = 0; level < levels; ++level) {
            // Each side halves on its own and stops at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1
            // x 1.
            const uint32_t w = std::max<uint32_t>(1, width >> level);
            const uint32_t h = std::max<uint32_t>(1, height >> level);
            // Blocks cover partial 4 x 4 tiles at the edges, as the file stores them.
            uint64_t size = image_bytes(format, w, h);
            // The declared size replaces the computed one for the first level of each face, and
            // every later offset moves with it. For a 64 x 64 DXT1 image without it, level 0 takes
            // 2048 bytes from 128 and level 1 starts at 2176.
            if (compressed && level == 0 && (field(header, flags_at) & linear_size_given) != 0) {
                size = field(header, linear_size_at);
            }
            offsets.push_back(offset);
            sizes.push_back(size);
            offset += size;
        }
    }

    // Stored only after every check has passed, so a refused file leaves the previous header, info
    // and table in agreement with each other.
    header_ = header;
    info_ = ImageInfo{format, width, height};
    level_offsets_ = std::move(offsets);
    level_sizes_ = std::move(sizes);
    archive_ = archive;
}

void DDSImageParser::close() { archive_ = closed_archive(); }

void DDSImageParser::read_into(const ImageReadTarget& target, const ImageInfo& requested) {
    require_open(archive_);
    const uint32_t levels = level_count();
    // select_face() stores any number unchecked; this test keeps the index below inside the table.
    if (face_ >= face_count()) fail("Face " + std::to_string(face_) + " does not exist");
    if (levels == 0) return;

    // Faces are stored one after another, each with all its levels: with 4 levels, level 1 of face
    // 2 is entry 9.
    const size_t index = size_t{levels} * face_ + level_for_request(info_, levels, requested);
    const uint64_t offset = level_offsets_[index];
    const uint64_t size = level_sizes_[index];

    if (info_.format == requested.format) {
        // Straight into the destination, no more than it holds.
        const uint64_t count = std::min(size, target.pixel_bytes);
        if (count == 0) return;
        // Offsets come from header values and may lie outside the file. A position the archive
        // rejects with a range error is reported in the same way as other damaged files.
        try {
            archive_.set_position(static_cast<int64_t>(offset), 0);
        } catch (const std::range_error&) {
            fail("Truncated file");
        }
        read_exact(archive_, target.pixels, count);
        return;
    }
    // The converter reads no more than the request's size of the stored layout.
    const uint64_t needed = image_bytes(info_.format, requested.width, requested.height);
    // The smaller of the two sizes is used, so a large size declared in the header does not make
    // the buffer larger than the request needs.
    std::vector<uint8_t> stored = read_bytes(archive_, offset, std::min(size, needed));
    deliver_converted(target, stored, info_.format, requested);
}

}  // namespace kst
