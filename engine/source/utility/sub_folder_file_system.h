#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utility/file_system.h"

namespace kst {

// A folder of another file system seen as a file system of its own: every request goes to the other one with
// the folder put before the path. It is the view below a folder of file systems that have no links, where
// that alone keeps a caller inside the folder (paths reach it without "." and ".." components).
class SubFolderFileSystem : public FileSystem {
public:
    // `target` must outlive the view.
    SubFolderFileSystem(FileSystem* target, const std::string& folder);
    // A view that owns its target; `read_only` makes the virtual file system pass it over for writing.
    SubFolderFileSystem(std::unique_ptr<FileSystem> target, const std::string& folder, bool read_only);
    ~SubFolderFileSystem() override;

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    Archive open_new(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) override;
    bool is_link(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    bool is_hidden(const std::string& path) override;
    bool is_read_only() override;
    uint64_t last_write_time(const std::string& path) override;
    uint64_t last_change_time(const std::string& path) override;
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override;
    // The target's answering view, seen below the folder as this view is.
    std::unique_ptr<FileSystem> answering_view(const std::string& path, FileSystem** holder) override;

private:
    std::string inner(const std::string& path) const;

    std::unique_ptr<FileSystem> owned_;
    FileSystem* target_;
    std::string folder_;  // normalised, without a trailing separator
    bool read_only_ = false;
};

}  // namespace kst
