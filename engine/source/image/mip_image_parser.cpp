/*
 * Parses the two header layouts of a mip chain and delivers single levels from it. open reads the
 * header, works out the offset and size of each level, since the file stores neither, and keeps
 * them for later reads. read_into needs an open archive; it delivers the palette first if one
 * applies, then picks a level through level_for_request and copies it when the layouts agree or
 * converts it otherwise.
 */
#include "image/mip_image_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/image_limits.h"
#include "image/pixel_format.h"

namespace kst {

namespace {

// Follows the 4 magic bytes and the 20 bytes of header fields.
constexpr uint64_t palette_at = 24;
// 256 entries of three bytes.
constexpr uint64_t palette_bytes = 768;

}  // namespace

MIPImageParser::MIPImageParser() = default;

MIPImageParser::~MIPImageParser() = default;

ImageParser* create_mip_image_parser() { return new MIPImageParser(); }

void MIPImageParser::corrupted() const {
    throw ErrorWithCStack(path() + " appears to be corrupted, or has the wrong file format");
}

void MIPImageParser::open() {
    // Closed before anything can throw, so that a failed open leaves the parser closed rather than
    // still reading the former file.
    archive_ = closed_archive();
    Archive archive = open_file();
    std::array<uint8_t, 4> magic{};
    read_exact(archive, magic.data(), magic.size());

    uint32_t kind = 0;
    ImageInfo info;
    uint32_t levels = 0;
    std::vector<uint64_t> offsets, sizes;
    if (std::memcmp(magic.data(), "MIP2", 4) == 0) {
        std::array<uint8_t, 20> fields{};
        read_exact(archive, fields.data(), fields.size());
        kind = load_le32(&fields[0]);
        info = ImageInfo{load_le32(&fields[4]), load_le32(&fields[8]), load_le32(&fields[12])};
        levels = load_le32(&fields[16]);
        // The header is untrusted: a code past the format tables has no pixel size to lay levels out by, and
        // sides and level counts beyond the caps would make sizes and loops no real file needs.
        if (!is_known_pixel_format(info.format)) fail("Unsupported pixel format");
        if (info.width > image_limits::max_side || info.height > image_limits::max_side) fail("Image too large");
        if (levels > image_limits::max_levels) fail("Invalid mip map count");
        uint64_t offset = info.format == pixel_format::palette8 ? palette_at + palette_bytes : palette_at;
        uint32_t w = info.width, h = info.height;
        for (uint32_t level = 0; level < levels; ++level) {
            // Sides halve without a floor of 1, so a long, thin image runs out early: 8x2 gives
            // 8x2, 4x1 and then 2x0, which takes no bytes.
            const uint64_t size = uint64_t{w} * h * bytes_per_pixel(info.format);
            offsets.push_back(offset);
            sizes.push_back(size);
            offset += size;
            w >>= 1;
            h >>= 1;
        }
    } else if (load_le32(magic.data()) == old_magic) {
        std::array<uint8_t, 12> fields{};
        read_exact(archive, fields.data(), fields.size());
        info = ImageInfo{load_le32(&fields[0]), load_le32(&fields[4]), load_le32(&fields[8])};
        if (!is_known_pixel_format(info.format)) fail("Unsupported pixel format");
        if (info.width > image_limits::max_side || info.height > image_limits::max_side) fail("Image too large");
        // This layout stores no level count, so it is taken from the shorter side: 64x16 counts
        // 16, 8, 4, 2, 1 and has 5 levels.
        for (uint32_t side = std::min(info.width, info.height); side != 0; side >>= 1) ++levels;
        uint64_t size = uint64_t{info.width} * info.height * (info.format == pixel_format::r8g8b8 ? 3 : 4);
        uint64_t offset = 16;
        for (uint32_t level = 0; level < levels; ++level) {
            offsets.push_back(offset);
            sizes.push_back(size);
            offset += size;
            size /= 4;
        }
    } else {
        corrupted();
    }

    // The description changes only after the whole header has passed, so a rejected file leaves no
    // half-updated level table.
    kind_ = kind;
    info_ = info;
    levels_ = levels;
    level_offsets_ = std::move(offsets);
    level_sizes_ = std::move(sizes);
    archive_ = archive;
}

void MIPImageParser::close() { archive_ = closed_archive(); }

void MIPImageParser::read_into(const ImageReadTarget& target, const ImageInfo& requested) {
    require_open(archive_);
    if (kind_ > 1) return;
    // The older layout leaves kind_ at 0, so no palette is delivered for it.
    if (kind_ == 1 && target.palette != nullptr && info_.format == pixel_format::palette8) {
        const std::vector<uint8_t> map = read_bytes(archive_, palette_at, palette_bytes);
        const uint32_t entries = std::min<uint32_t>(256, target.palette_entries);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* rgb = &map[size_t{i} * 3];
            // Packs red, green and blue as 0x00RRGGBB: bytes 0x12, 0x34, 0x56 become 0x00123456.
            target.palette[i] = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
        }
    }
    // A chain without levels has nothing to deliver.
    if (levels_ == 0) corrupted();

    const uint32_t level = level_for_request(info_, levels_, requested);
    const uint64_t offset = level_offsets_[level];
    const uint64_t size = level_sizes_[level];
    if (info_.format == requested.format) {
        const uint64_t count = std::min(size, target.pixel_bytes);
        if (count == 0) return;
        std::vector<uint8_t> stored = read_bytes(archive_, offset, count);
        deliver_copy(target, stored.data(), count);
        return;
    }
    const uint64_t needed = image_bytes(info_.format, requested.width, requested.height);
    // The chosen level may be larger than the request when no side matches, so only the bytes the
    // converter will use are read; a smaller one is padded by deliver_converted.
    std::vector<uint8_t> stored = read_bytes(archive_, offset, std::min(size, needed));
    deliver_converted(target, stored, info_.format, requested);
}

}  // namespace kst
