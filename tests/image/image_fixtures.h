#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/image_info.h"
#include "tests/support/image_files.h"
#include "utility/file_system.h"

namespace kst::testing {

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

// The bytes from `offset` on, `count` of them.
Bytes slice(const Bytes& bytes, uint64_t offset, uint64_t count);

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
