#include "utility/file_data_store.h"

#include <utility>

#include "utility/disk_error.h"

namespace kst {

FileDataStore::FileDataStore(const std::string& path, uint32_t disposition, uint32_t access, uint32_t) : path_(path) {
    if (file_.open(path, disposition, access) != 0) KST_THROW_DISK_ERROR("Cannot open " + path);
}

FileDataStore::FileDataStore(platform::FileHandle file, const std::string& path)
    : file_(std::move(file)), path_(path) {}

FileDataStore::~FileDataStore() = default;

uint32_t FileDataStore::write(uint64_t position, const void* bytes, uint32_t count) {
    if (count == 0) return 0;
    const int64_t written = file_.write_at(position, bytes, count);
    if (written < 0) KST_THROW_DISK_ERROR("Cannot write to file " + path_);
    return static_cast<uint32_t>(written);
}

uint32_t FileDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    if (count == 0) return 0;
    const int64_t got = file_.read_at(position, bytes, count);
    if (got < 0) KST_THROW_DISK_ERROR("Cannot read from file " + path_);
    return static_cast<uint32_t>(got);
}

bool FileDataStore::is_open() const { return file_.is_open(); }

uint64_t FileDataStore::size() const {
    const int64_t bytes = file_.size();
    return bytes < 0 ? 0 : static_cast<uint64_t>(bytes);
}

}  // namespace kst
