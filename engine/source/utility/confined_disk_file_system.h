#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/confined_folder.h"
#include "utility/disk_error.h"
#include "utility/file_system.h"

namespace kst {

// A folder of the disk as a file system that reaches nothing outside it: each path is resolved below the folder
// through descriptors (platform/confined_folder.h), following links only while they stay inside, and every
// file is opened, created, renamed and removed through the descriptor of the folder that holds it, so a link
// or a swap cannot carry an operation out. A path that leads out throws PathRefused. Components are found
// without regard to ASCII case, as in DiskFileSystem. Made by DiskFileSystem::beneath.
class ConfinedDiskFileSystem : public FileSystem {
public:
    // The folder is opened now, following links in its own path; a folder that does not open holds nothing.
    explicit ConfinedDiskFileSystem(const std::string& os_folder);
    // The folder at a place below another confined folder; a link there is not followed.
    explicit ConfinedDiskFileSystem(const platform::Place& folder);
    ~ConfinedDiskFileSystem() override;

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    // The operating-system path as walked, links inside followed.
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    // Links are followed to the file, which may be created when it is missing inside the folder. Mode w
    // replaces the entry at the name as DiskFileSystem's does (a link there itself, never what it names), the
    // new contents made in the folder that holds it.
    Archive open(const std::string& path, const std::string& mode) override;
    Archive open_new(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    // No link is followed on the way to the path or below it.
    bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) override;
    bool is_link(const std::string& path) override;
    // Each link itself is renamed or replaced, never what it points at.
    bool rename(const std::string& from, const std::string& to) override;
    // A link is listed as what it leads to inside the folder, as a file while that is missing; a link that
    // leads out is not listed.
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;
    uint64_t last_change_time(const std::string& path) override;
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override;

private:
    // The place of the path; throws PathRefused when it leads out, and DiskError `failure` of the path when the
    // system refused a query (without a `failure`, such a path counts as missing).
    platform::Place place(const std::string& path, platform::LinkRule rule,
                          std::optional<DiskFailure> failure = std::nullopt) const;

    platform::ConfinedFolder folder_;
};

}  // namespace kst
