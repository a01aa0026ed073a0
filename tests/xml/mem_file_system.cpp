/*
 * Keeps files as strings in a map so tests can plant them, set their times and look at what was
 * written. An opened archive shares its string with the map entry, so bytes that reach the store
 * show up in a later bytes() call. The test-side calls normalize their paths, while the overrides
 * look a path up as given, so it must already be in engine form.
 */
#include "mem_file_system.h"

#include <cstring>
#include <utility>

#include "core/paths.h"
#include "utility/data_store.h"

namespace kst::test {

namespace {

// A byte store over a string that a file of the memory file system shares.
class StringDataStore : public DataStore {
public:
    explicit StringDataStore(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override {
        // Grows to fit and zero-fills a gap: 3 bytes at position 10 of a 4-byte string make it 13
        // long.
        if (bytes_->size() < position + count) bytes_->resize(size_t(position + count));
        std::memcpy(bytes_->data() + position, bytes, count);
        return count;
    }
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override {
        // Must come before the subtraction below, which is unsigned and would wrap for a position
        // past the end.
        if (position >= bytes_->size()) return 0;
        uint32_t available = uint32_t(std::min<uint64_t>(count, bytes_->size() - position));
        std::memcpy(bytes, bytes_->data() + position, available);
        return available;
    }
    uint64_t stored_bytes() const override { return bytes_->size(); }

private:
    std::shared_ptr<std::string> bytes_;
};

}  // namespace

void MemFileSystem::add(const std::string& path, const std::string& bytes, uint64_t time) {
    // A fresh string, so an archive opened earlier keeps the old bytes.
    files_[normalize_path(path)] = File{std::make_shared<std::string>(bytes), time};
}

void MemFileSystem::set_time(const std::string& path, uint64_t time) { files_.at(normalize_path(path)).time = time; }

bool MemFileSystem::has(const std::string& path) const { return files_.count(normalize_path(path)) != 0; }

std::string MemFileSystem::bytes(const std::string& path) const { return *files_.at(normalize_path(path)).bytes; }

void MemFileSystem::erase(const std::string& path) { files_.erase(normalize_path(path)); }

bool MemFileSystem::exists(const std::string& path) { return files_.count(path) != 0; }

std::string MemFileSystem::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    if (offset) *offset = 0;
    // exists() goes first because operator[] would insert a missing path with null bytes.
    if (size) *size = exists(path) ? uint32_t(files_[path].bytes->size()) : 0;
    return path;
}

std::string MemFileSystem::system_path(const std::string& path) { return path; }

std::string MemFileSystem::full_path(const std::string& path) { return path; }

Archive MemFileSystem::open(const std::string& path, const std::string& mode) {
    if (mode.find('w') != std::string::npos) {
        // Made before the entry, so that an entry never lacks its bytes.
        auto bytes = std::make_shared<std::string>();
        File& file = files_[path];
        file.bytes = std::move(bytes);
        // The first write is stamped 5001, newer than files added with the default 1000.
        file.time = ++clock_;
        return Archive(path, new StringDataStore(file.bytes), 0, 0, true);
    }
    auto it = files_.find(path);
    if (it == files_.end()) return Archive();
    // Reads that found their file are recorded; misses and writes are not.
    opened_.push_back(path);
    return Archive(path, new StringDataStore(it->second.bytes), 0, it->second.bytes->size(), false);
}

bool MemFileSystem::make_dir(const std::string&) { return true; }

bool MemFileSystem::remove(const std::string& path) { return files_.erase(path) != 0; }

void MemFileSystem::list(std::vector<std::string>&, const std::string&, const std::string&, bool) {}

uint64_t MemFileSystem::last_write_time(const std::string& path) {
    auto it = files_.find(path);
    return it == files_.end() ? 0 : it->second.time;
}

}  // namespace kst::test
