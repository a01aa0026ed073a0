#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "utility/disk_file_system.h"

namespace kst {

// A disk file system that answers existence, kind and listing questions from a copy of its folder tree, made
// by rebuild() and kept current by its own opens, folder creations and removals. Changes made on the disk by
// anyone else stay unseen until the next rebuild. Nothing is cached until the owner calls rebuild().
class CachedDiskFileSystem : public DiskFileSystem {
public:
    struct Folder {
        std::set<std::string> files;  // lower-case names
        std::set<std::string> dirs;
    };

    explicit CachedDiskFileSystem(const std::string& root = std::string());

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    // Names in byte order for each pattern in turn; patterns match the cached lower-case names exactly, with
    // a "*" that stops at the next dot ("*" and "*.*" alone match every name).
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;

    // Empties the cache and scans the whole tree below the root, reading each folder once. A folder that leads
    // back to one of its own ancestors (a link loop) is listed but not entered again.
    void rebuild();
    // Folders read by the last rebuild.
    size_t folders_scanned() const { return folders_scanned_; }

    // Keyed by the folder's normalised path with one trailing "\"; the root's key is empty.
    const std::map<std::string, Folder>& directories() const { return directories_; }

private:
    // The path as the disk resolves it ("." and ".." taken lexically), normalised without leading or trailing
    // separator; false when it climbs above the root.
    static bool key_path(const std::string& path, std::string& cleaned);
    // The entry under the key, made empty when missing; a new entry is also entered in its parent's folders.
    Folder& folder(const std::string& key);
    // Erases the entry under the key and every entry below it.
    void forget_below(const std::string& key);

    std::map<std::string, Folder> directories_;
    size_t folders_scanned_ = 0;
};

// Wildcard match in which "?" is any one character and "*" matches the run of characters up to the next dot
// (nothing when the current character is a dot); no backtracking, case-sensitive. An empty name matches only
// an empty pattern, and a name used up before the pattern does not match.
bool wildcard_match_to_dot(const std::string& name, const std::string& pattern);

}  // namespace kst
