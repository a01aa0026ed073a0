#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/image_info.h"
#include "utility/file_system.h"

namespace kst::testing {

using Bytes = std::vector<uint8_t>;

// A file system of files held in memory. Sized archives check their bounds as a disk file's do; growable ones
// of size 0 are what a one-file probe hands the readers, where only the store's end limits a read.
class MemoryFiles : public FileSystem {
public:
    explicit MemoryFiles(bool growable_archives = false) : growable_(growable_archives) {}

    void add(const std::string& path, Bytes bytes) { files_[path] = std::move(bytes); }
    int opens() const { return opens_; }

    bool exists(const std::string& path) override { return files_.count(path) != 0; }
    std::string locate(const std::string& path, uint64_t*, uint32_t*) override { return path; }
    std::string system_path(const std::string& path) override { return "memory/" + path; }
    std::string full_path(const std::string& path) override { return path; }
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }
    void list(std::vector<std::string>& out, const std::string&, const std::string&, bool directories) override;
    uint64_t last_write_time(const std::string&) override { return 0; }

private:
    std::map<std::string, Bytes> files_;
    bool growable_;
    int opens_ = 0;
};

void put_le16(Bytes& bytes, size_t at, uint32_t value);
void put_le32(Bytes& bytes, size_t at, uint32_t value);
void append(Bytes& bytes, const Bytes& more);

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

// Fields of a DDS file; `data` follows the 128 bytes of magic and header.
struct DdsFields {
    uint32_t flags = 0x1007;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t linear_size = 0;
    uint32_t mip_count = 0;
    uint32_t four_cc = 0;  // as the 4 bytes are read little-endian
    uint32_t bit_count = 0;
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
    uint32_t caps2 = 0;
    Bytes data;
};
uint32_t four_cc(const char* code);
Bytes make_dds(const DdsFields& fields);
DdsFields dds_a8r8g8b8(uint32_t width, uint32_t height, uint32_t mip_count);
DdsFields dds_block(const char* code, uint32_t width, uint32_t height, uint32_t mip_count);

// A "MIP2" file: header, the palette when given, then `data`.
Bytes make_mip2(uint32_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                const Bytes& palette, const Bytes& data);
// The older layout: magic 0x4B53C446, format, width, height, then `data`.
Bytes make_mip_old(uint32_t format, uint32_t width, uint32_t height, const Bytes& data);

// Bytes that differ from position to position, so misplaced reads show.
Bytes pattern(size_t count, uint32_t seed = 1);

// A destination with guard bytes on both sides, to catch writes outside it in every build.
class Guarded {
public:
    static constexpr size_t guard = 64;
    static constexpr uint8_t guard_value = 0xA5;

    explicit Guarded(size_t size, uint8_t fill = 0xCC) : size_(size), bytes_(size + 2 * guard, guard_value) {
        std::fill(bytes_.begin() + guard, bytes_.begin() + guard + size, fill);
    }
    uint8_t* data() { return bytes_.data() + guard; }
    const uint8_t* data() const { return bytes_.data() + guard; }
    size_t size() const { return size_; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    Bytes contents() const { return Bytes(data(), data() + size_); }
    bool guards_intact() const;
    // A little-endian word of `bytes` bytes at pixel `index`.
    uint32_t word(size_t index, uint32_t bytes) const;

private:
    size_t size_;
    Bytes bytes_;
};

}  // namespace kst::testing
