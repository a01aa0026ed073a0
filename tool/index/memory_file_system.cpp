#include "tool/index/memory_file_system.h"

#include <memory>
#include <stdexcept>

#include "platform/file_constants.h"
#include "utility/file_data_store.h"

namespace sheetcook {

MemoryFileSystem::MemoryFileSystem(const std::string& /*name*/, const std::string& file_path) : file_path_(file_path) {}

MemoryFileSystem::~MemoryFileSystem() = default;

bool MemoryFileSystem::exists(const std::string& /*path*/) { return true; }

std::string MemoryFileSystem::locate(const std::string& /*path*/, uint64_t* /*offset*/, uint32_t* /*size*/) {
    return file_path_;
}

std::string MemoryFileSystem::system_path(const std::string& /*path*/) { return file_path_; }

std::string MemoryFileSystem::full_path(const std::string& /*path*/) { return file_path_; }

kst::Archive MemoryFileSystem::open(const std::string& path, const std::string& /*mode*/) {
    namespace file = kst::platform::file;
    // Read access only: texture sources are often read-only (checked out, shared) and must still be probed.
    auto store =
        std::make_unique<kst::FileDataStore>(file_path_, file::open_existing, file::generic_read, file::share_read);
    if (!store->is_open()) throw std::runtime_error("Failure opening " + path);
    return kst::Archive(file_path_, store.release(), 0, 0, true);
}

bool MemoryFileSystem::make_dir(const std::string& /*path*/) { return false; }

bool MemoryFileSystem::remove(const std::string& /*path*/) { return true; }

void MemoryFileSystem::list(std::vector<std::string>& out, const std::string& /*dir*/, const std::string& /*patterns*/,
                            bool /*directories*/) {
    out.push_back(file_path_);
}

uint64_t MemoryFileSystem::last_write_time(const std::string& /*path*/) { return 0; }

}  // namespace sheetcook
