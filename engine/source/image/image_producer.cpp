/*
 * Supplies the common ground for image readers: opening the file, reading it within bounds and
 * handing pixels to the caller. A read wraps the caller's buffers and their capacities in an
 * ImageReadTarget and passes it to read_into, where a reader such as MIPImageParser picks a level
 * with level_for_request, loads it with read_bytes and finishes with deliver_copy or
 * deliver_converted. The reading helpers turn truncated or oversized ranges into an
 * ImageParserException that names the path. Capacities travel with the target, so the delivering
 * helpers can cut the output to what fits.
 */
#include "image/image_producer.h"

#include <algorithm>
#include <cstring>

#include "image/image_limits.h"
#include "image/pixel_convert.h"
#include "image/pixel_format.h"
#include "utility/virtual_file_system.h"

namespace kst {

ImageParserException::ImageParserException(const std::string& path, const std::string& text)
    : ErrorWithCStack(path + ": " + text) {}

ImageParserException::~ImageParserException() = default;

ImageProducer::~ImageProducer() = default;

bool ImageProducer::is_a(uint32_t id) const { return id == class_type_id; }

uint32_t ImageProducer::type_id() const { return class_type_id; }

void ImageProducer::open() {}

void ImageProducer::close() {}

uint32_t ImageProducer::face_count() const { return 1; }

void ImageProducer::select_face(uint32_t) {}

void ImageProducer::read(void* pixels, uint32_t* palette, const ImageInfo& requested) {
    read(pixels, image_bytes(requested.format, requested.width, requested.height), palette,
         image_limits::palette_entries, requested);
}

void ImageProducer::read(void* pixels, uint64_t pixel_bytes, uint32_t* palette, uint32_t palette_entries,
                         const ImageInfo& requested) {
    ImageReadTarget target;
    target.pixels = pixels;
    // A null buffer is given no capacity, so a reader that checks only the capacity still writes
    // nothing.
    target.pixel_bytes = pixels != nullptr ? pixel_bytes : 0;
    target.palette = palette;
    target.palette_entries = palette != nullptr ? palette_entries : 0;
    read_into(target, requested);
}

ImageParser::ImageParser(const std::string& path) : path_(path) {}

ImageParser::~ImageParser() = default;

// Falls back to the base class's answer, so a parser is recognised as an ImageProducer as well.
bool ImageParser::is_a(uint32_t id) const { return id == class_type_id || ImageProducer::is_a(id); }

uint32_t ImageParser::type_id() const { return class_type_id; }

std::string ImageParser::system_path() const { return VirtualFileSystem::instance()->system_path(path_); }

Archive ImageParser::open_file() const {
    if (source_archive_.store() != nullptr) {
        Archive archive = source_archive_;
        // A supplied archive may stand anywhere, while readers take their first bytes from the
        // current position.
        archive.set_position(0, 0);
        return archive;
    }
    FileSystem* source = file_system_ != nullptr ? file_system_ : VirtualFileSystem::instance();
    Archive archive = source->open(path_, "r");
    if (archive.store() == nullptr) throw ErrorWithCStack("Image parser cannot open " + path_ + ".");
    return archive;
}

void ImageParser::fail(const std::string& text) const { throw ImageParserException(path_, text); }

void ImageParser::require_open(const Archive& archive) const {
    if (archive.store() == nullptr) throw ErrorWithCStack("Image parser " + path_ + " is not open");
}

void ImageParser::check_buffer_size(uint64_t bytes) const {
    if (bytes > image_limits::max_buffer_bytes) fail("Image too large");
}

void ImageParser::read_exact(Archive& archive, void* bytes, uint64_t count) const {
    auto* out = static_cast<uint8_t*>(bytes);
    while (count > 0) {
        // Pieces are capped at 1 GiB so that the count fits in 32 bits; 2.5 GiB is read as 1, 1
        // and 0.5.
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, 1u << 30));
        uint32_t got = 0;
        try {
            got = archive.checked_read(out, piece);
        } catch (const std::range_error&) {
            fail("Truncated file");
        }
        if (got != piece) fail("Truncated file");
        out += piece;
        count -= piece;
    }
}

std::vector<uint8_t> ImageParser::read_bytes(Archive& archive, uint64_t offset, uint64_t count,
                                             uint64_t capacity) const {
    const uint64_t size = std::max(count, capacity);
    check_buffer_size(size);
    // Checked, because an offset near the 64-bit limit could wrap to a small end and pass the size
    // test below.
    const std::optional<uint64_t> end = checked_add(offset, count);
    if (!end) fail("Truncated file");
    // A sized archive tells before anything is allocated; a growable one (size unknown) is read piece by piece,
    // so a lying header cannot make the buffer outgrow the file by more than one piece.
    if (!archive.growable() && *end > archive.size()) fail("Truncated file");
    try {
        archive.set_position(static_cast<int64_t>(offset), 0);
    } catch (const std::range_error&) {
        fail("Truncated file");
    }
    std::vector<uint8_t> bytes;
    if (!archive.growable()) {
        bytes.resize(static_cast<size_t>(size));
        read_exact(archive, bytes.data(), count);
        return bytes;
    }
    constexpr uint64_t piece = 1u << 20;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t step = std::min(piece, count - done);
        bytes.resize(static_cast<size_t>(done + step));
        read_exact(archive, bytes.data() + done, step);
        done += step;
    }
    // size is never below count, so this cuts nothing and only zero-fills after the data.
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

uint32_t ImageParser::level_for_request(const ImageInfo& stored, uint32_t levels, const ImageInfo& requested) {
    const uint32_t wanted = std::max(requested.width, requested.height);
    uint32_t side = std::max(stored.width, stored.height);
    uint32_t level = 0;
    // A 256x64 image asked for at 64x16 goes 256, 128, 64 and stops at level 2; a request of side
    // 100 matches nothing and ends on the last level. With levels at 0, levels - 1 would wrap to a
    // huge bound, so callers must rule that out first.
    while (side != wanted && level < levels - 1) {
        side >>= 1;
        ++level;
    }
    return level;
}

void ImageParser::deliver_copy(const ImageReadTarget& target, const uint8_t* bytes, uint64_t count) {
    const uint64_t n = std::min(count, target.pixel_bytes);
    // Skips memcpy for zero bytes, since its pointers must be valid even then and target.pixels
    // may be null.
    if (n > 0) std::memcpy(target.pixels, bytes, static_cast<size_t>(n));
}

void ImageParser::deliver_converted(const ImageReadTarget& target, std::vector<uint8_t>& source,
                                    PixelFormat source_format, const ImageInfo& requested) const {
    if (target.pixels == nullptr || requested.width == 0 || requested.height == 0) return;
    const uint64_t in_bytes = image_bytes(source_format, requested.width, requested.height);
    const uint64_t out_bytes = image_bytes(requested.format, requested.width, requested.height);
    check_buffer_size(in_bytes);
    check_buffer_size(out_bytes);
    // The converter reads in_bytes without checking, so a shorter level has to be grown first.
    if (source.size() < in_bytes) source.resize(static_cast<size_t>(in_bytes), 0);
    const ImageInfo from{source_format, requested.width, requested.height};
    // convert_pixels writes the whole converted image without a capacity check, so it may write
    // straight to the target only when everything fits.
    if (target.pixel_bytes >= out_bytes) {
        convert_pixels(source.data(), target.pixels, from, requested, requested.width, requested.height);
        return;
    }
    // A destination smaller than the converted image gets what fits. What the converter leaves untouched stays
    // untouched here as well.
    std::vector<uint8_t> converted(target.pixel_bytes > 0 ? static_cast<size_t>(out_bytes) : 0);
    if (converted.empty()) return;
    // Starting from the target's own bytes matters because the final copy writes all pixel_bytes
    // back; without it, a pair of formats the converter skips would turn the caller's buffer to
    // zeros.
    std::memcpy(converted.data(), target.pixels, static_cast<size_t>(target.pixel_bytes));
    convert_pixels(source.data(), converted.data(), from, requested, requested.width, requested.height);
    std::memcpy(target.pixels, converted.data(), static_cast<size_t>(target.pixel_bytes));
}

}  // namespace kst
