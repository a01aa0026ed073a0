#pragma once

#include <string>
#include <vector>

#include "platform/directory.h"
#include "utility/file_system.h"

namespace kst {

class FileDataStoreBase;
struct OpenMode;

// The read-ahead store of mode c: 192 KB of cache in blocks of 64 KB.
inline constexpr int32_t disk_cache_kb = 192;
inline constexpr int32_t disk_block_kb = 64;

// The archive that a disk open gives over a new store, which it takes over: past the old end for mode a,
// over the whole file otherwise; without a store (the store deleted) when the file did not open.
Archive disk_archive(const std::string& path, FileDataStoreBase* store, const OpenMode& letters);

// The components of a path ("\" or "/" separated) after "." and ".." are taken lexically, as a disk file
// system takes them: "." goes, ".." takes the component before it. False when a ".." climbs above the start;
// those ".." stay at the front of `parts`.
bool lexical_components(const std::string& path, std::vector<std::string>& parts);

// A folder of the disk. Engine paths are turned into operating-system paths here and nowhere else: each
// component is found without regard to ASCII case (the exact name first, then a folded match), so
// textures\wall.tga reaches Textures/Wall.TGA, and writing an existing file in another case overwrites it.
// Two names in one folder that differ only in case cannot both be reached; the first in byte order wins.
// A ".." that would climb above a non-empty root finds nothing; with the empty root (the current folder)
// paths keep their operating-system meaning.
class DiskFileSystem : public FileSystem {
public:
    explicit DiskFileSystem(const std::string& root = std::string());
    ~DiskFileSystem() override;

    // The empty path is the root folder itself: it exists, as a folder, when the root does, so that the
    // virtual file system can answer for its own root (the access log is written below it).
    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    // The operating-system path, offset 0 and size 0xFFFFFFFF (the whole file).
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    // The operating-system path ("/"-separated, in the case found on disk); the root's own path ends in "/".
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    // Mode w (without r) writes new contents beside the file, which they replace when the archive's store is
    // closed (ReplacingFileDataStore): the file is its old self or the whole new one, and archives open on the
    // old file keep reading it. The other modes work on the file itself.
    Archive open(const std::string& path, const std::string& mode) override;
    // Made by the open itself (O_CREAT|O_EXCL|O_NOFOLLOW): a file or a link at the path, dangling or not, and one
    // put there meanwhile, leave the path taken.
    Archive open_new(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    // A link is removed itself, never what it points at.
    bool remove(const std::string& path) override;
    // The root, or a folder below it, seen through a ConfinedDiskFileSystem: nothing outside the folder can be
    // reached. The folder is found below the root as a confined path is, links followed while they stay inside
    // the root, and opened without following a link in its place; one that leads out holds nothing.
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override;
    bool is_link(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    // Names come in sorted order (folded, then bytes) for each pattern in turn; matching ignores case.
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;
    uint64_t last_change_time(const std::string& path) override;

    // Empty for the current folder; otherwise kept normalised with one trailing "\" and, for an absolute
    // root, its leading "\" (so /data stays /data rather than becoming relative).
    virtual void set_root(const std::string& root);
    const std::string& root() const { return root_; }
    // Path components looked up on the disk so far, one by one below the root: the work that queries cost.
    uint64_t components_resolved() const { return components_resolved_; }

protected:
    struct Target {
        platform::Resolved resolved;
        bool confined = true;  // false when the path climbs above a non-empty root
        std::string naive;     // the operating-system path as written, for texts when nothing resolved
    };
    Target resolve(const std::string& path) const;
    static bool is_link_target(const Target& target);
    // Throws the look-up's refusal ("Cannot determine if path exists " + path and the system's reason) when the
    // system refused to resolve the path.
    static void refuse_unresolved(const std::string& path, const Target& target);
    // The root itself, also when named through ".." ("a\.."): never removed, renamed or taken as a link.
    static bool names_root(const std::string& path);

private:
    std::string root_;
    mutable uint64_t components_resolved_ = 0;
};

}  // namespace kst
