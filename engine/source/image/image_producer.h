#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "image/image_info.h"
#include "utility/archive.h"
#include "utility/persistent_object.h"

namespace kst {

class FileSystem;

// A reader's format error: the file's path, ": " and what is wrong.
class ImageParserException : public ErrorWithCStack {
public:
    ImageParserException(const std::string& path, const std::string& text);
    ImageParserException(const ImageParserException&) = default;
    ImageParserException& operator=(const ImageParserException&) = default;
    ~ImageParserException() override;
};

// Where a read may write: the caller's pixel buffer and palette with their capacities. A reader never writes
// past either.
struct ImageReadTarget {
    void* pixels = nullptr;
    uint64_t pixel_bytes = 0;
    uint32_t* palette = nullptr;  // may be null
    uint32_t palette_entries = 0;
};

// The engine's abstract source of image data: it describes its largest level by an ImageInfo and delivers one
// level and face in whatever layout the caller asks for.
class ImageProducer : public RTTI, public Watchable {
public:
    static constexpr uint32_t class_type_id = 0x3E134044;

    ~ImageProducer() override;
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    virtual void open();
    virtual void close();
    // Every producer of the engine answers false.
    virtual bool producer_flag() const = 0;
    virtual ImageInfo image_info() const = 0;
    virtual uint32_t level_count() const = 0;
    virtual uint32_t face_count() const;
    // Chooses the face that later reads deliver; producers with one face ignore it.
    virtual void select_face(uint32_t face);

    // Writes the pixels in the requested layout and size into `pixels`, which holds
    // image_bytes(requested.format, requested.width, requested.height) bytes; fills the palette entries that a
    // palettised file defines when `palette` (256 entries) is not null.
    void read(void* pixels, uint32_t* palette, const ImageInfo& requested);
    // The same with the capacities given: nothing is written past `pixel_bytes` or `palette_entries`.
    void read(void* pixels, uint64_t pixel_bytes, uint32_t* palette, uint32_t palette_entries,
              const ImageInfo& requested);

    void info(ImageInfo& out) const { out = image_info(); }

protected:
    // What each producer implements behind read.
    virtual void read_into(const ImageReadTarget& target, const ImageInfo& requested) = 0;
};

// An image source backed by a file, found by its path in a file system (the virtual file system when none is
// set).
class ImageParser : public ImageProducer {
public:
    static constexpr uint32_t class_type_id = 0x2CB20689;

    ImageParser() = default;
    explicit ImageParser(const std::string& path);
    ~ImageParser() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // The operating-system path of the image, always asked of the virtual file system.
    virtual std::string system_path() const;

    const std::string& path() const { return path_; }
    void set_path(const std::string& path) { path_ = path; }
    // Not owned; null for the virtual file system.
    FileSystem* file_system() const { return file_system_; }
    void set_file_system(FileSystem* file_system) { file_system_ = file_system; }
    // An open file (or bytes in memory) to read instead of opening the path, which then only names the image in
    // messages; a closed archive returns to opening the path.
    void set_archive(const Archive& archive) { source_archive_ = archive; }

protected:
    // The archive given to set_archive, else the file opened for reading; "Image parser cannot open <path>." when
    // it does not open.
    Archive open_file() const;
    // A closed file: no name, no store, growable.
    static Archive closed_archive() { return Archive(); }

    // A format error of this file.
    [[noreturn]] void fail(const std::string& text) const;
    // The archive of a parser that is not open.
    void require_open(const Archive& archive) const;
    // Reads exactly `count` bytes at the current position; a short file is "Truncated file".
    void read_exact(Archive& archive, void* bytes, uint64_t count) const;
    // Reads `count` bytes at `offset` into a new buffer of at least `capacity` bytes (zero-filled beyond the
    // data). Refuses buffers above the reader's cap and ranges past the end of a sized archive before
    // allocating; a file that ends early is "Truncated file".
    std::vector<uint8_t> read_bytes(Archive& archive, uint64_t offset, uint64_t count, uint64_t capacity = 0) const;
    // Refuses sizes that no reader allocates ("Image too large").
    void check_buffer_size(uint64_t bytes) const;

    // The level a read delivers: the first whose longest side is the request's longest side, else the last of
    // `levels` (at least 1), each level halving the stored size.
    static uint32_t level_for_request(const ImageInfo& stored, uint32_t levels, const ImageInfo& requested);
    // Copies up to `count` bytes of a level stored in the requested layout into the target.
    static void deliver_copy(const ImageReadTarget& target, const uint8_t* bytes, uint64_t count);
    // Converts requested.width x requested.height pixels of `source_format` into the requested layout. The
    // source is zero-padded to the size the converter reads, so a level smaller than the request stays in
    // bounds.
    void deliver_converted(const ImageReadTarget& target, std::vector<uint8_t>& source, PixelFormat source_format,
                           const ImageInfo& requested) const;

private:
    std::string path_;
    FileSystem* file_system_ = nullptr;
    Archive source_archive_;
};

// Little-endian fields of a header held in memory.
inline uint32_t load_le16(const uint8_t* bytes) { return bytes[0] | (uint32_t{bytes[1]} << 8); }
inline uint32_t load_le32(const uint8_t* bytes) {
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

}  // namespace kst
