#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utility/file_system.h"

namespace kst::test {

// A file system over files held in memory, keyed by their engine-form path, with settable write times. It
// counts the files it opens, so tests can see what a parse touched.
class MemFileSystem : public FileSystem {
public:
    void add(const std::string& path, const std::string& bytes, uint64_t time = 1000);
    void set_time(const std::string& path, uint64_t time);
    bool has(const std::string& path) const;
    std::string bytes(const std::string& path) const;
    void erase(const std::string& path);

    const std::vector<std::string>& opened() const { return opened_; }

    bool exists(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;

private:
    struct File {
        std::shared_ptr<std::string> bytes;
        uint64_t time = 0;
    };
    std::map<std::string, File> files_;
    std::vector<std::string> opened_;
    uint64_t clock_ = 5000;
};

}  // namespace kst::test
