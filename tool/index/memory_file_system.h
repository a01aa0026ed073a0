#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/file_system.h"

namespace sheetcook {

// A file system that knows one real file and answers every path with it, so that an engine image parser can
// be pointed at a file outside the virtual file system. It is never mounted.
class MemoryFileSystem : public kst::FileSystem {
public:
    MemoryFileSystem(const std::string& name, const std::string& file_path);
    ~MemoryFileSystem() override;

    bool exists(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    // Opens the one file for reading, whatever path and mode ask for; nothing ever writes through it.
    kst::Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;

    const std::string& file_path() const { return file_path_; }

private:
    std::string file_path_;
};

}  // namespace sheetcook
