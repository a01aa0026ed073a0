#include "utility/cached_disk_file_system.h"

#include <algorithm>

#include "core/paths.h"
#include "core/strings.h"

namespace kst {

namespace {

// Splits a normalised path into its folder key (up to and including the last "\") and its name.
void split_key(const std::string& normalised, std::string& key, std::string& name) {
    const size_t separator = normalised.rfind('\\');
    if (separator == std::string::npos) {
        key.clear();
        name = normalised;
    } else {
        key = normalised.substr(0, separator + 1);
        name = normalised.substr(separator + 1);
    }
}

}  // namespace

bool wildcard_match_to_dot(const std::string& name, const std::string& pattern) {
    if (name.empty()) return pattern.empty();
    size_t n = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (n == name.size()) return false;
        const char ch = pattern[p];
        if (ch == '*') {
            while (n < name.size() && name[n] != '.') ++n;
        } else if (ch == '?' || ch == name[n]) {
            ++n;
        } else {
            return false;
        }
    }
    return n == name.size();
}

CachedDiskFileSystem::CachedDiskFileSystem(const std::string& root) : DiskFileSystem(root) {}

CachedDiskFileSystem::Folder& CachedDiskFileSystem::folder(const std::string& key) {
    auto found = directories_.find(key);
    if (found != directories_.end()) return found->second;
    Folder& created = directories_[key];
    if (!key.empty()) {
        // Keep the tree whole: the new folder is a sub-folder of its parent.
        std::string parent;
        std::string name;
        split_key(key.substr(0, key.size() - 1), parent, name);
        folder(parent).dirs.insert(name);
    }
    return created;
}

void CachedDiskFileSystem::rebuild() {
    directories_.clear();
    std::vector<platform::FolderIdentity> ancestors;
    scan(std::string(), ancestors);
}

void CachedDiskFileSystem::scan(const std::string& key, std::vector<platform::FolderIdentity>& ancestors) {
    Folder& entry = folder(key);
    platform::FolderIdentity identity;
    if (platform::folder_identity(system_path(key), identity)) {
        const auto visited = std::find_if(ancestors.begin(), ancestors.end(), [&](const platform::FolderIdentity& a) {
            return a.device == identity.device && a.inode == identity.inode;
        });
        if (visited != ancestors.end()) return;
        ancestors.push_back(identity);
    } else {
        ancestors.push_back({});
    }
    std::vector<std::string> names;
    DiskFileSystem::list(names, key, "*.*", false);
    for (const std::string& name : names) entry.files.insert(normalize_path(name, false, false));
    names.clear();
    DiskFileSystem::list(names, key, "*.*", true);
    for (const std::string& name : names) {
        const std::string normalised = normalize_path(name, false, false);
        entry.dirs.insert(normalised);
        scan(key + normalised + "\\", ancestors);
    }
    ancestors.pop_back();
}

bool CachedDiskFileSystem::exists(const std::string& path) {
    std::string key;
    std::string name;
    split_key(normalize_path(path, false, false), key, name);
    const auto found = directories_.find(key);
    if (found == directories_.end()) return false;
    if (name.empty()) return true;
    return found->second.files.count(name) != 0 || found->second.dirs.count(name) != 0;
}

bool CachedDiskFileSystem::is_dir(const std::string& path) {
    // Leading separators are dropped as exists() drops them, so that a direct caller's \textures is a folder
    // for both questions; paths from the virtual file system never carry one.
    return directories_.count(normalize_path(path, true, false)) != 0;
}

Archive CachedDiskFileSystem::open(const std::string& path, const std::string& mode) {
    Archive archive = DiskFileSystem::open(path, mode);
    if (archive.store() != nullptr) {
        std::string key;
        std::string name;
        split_key(normalize_path(path, false, false), key, name);
        if (!name.empty()) folder(key).files.insert(name);
    }
    return archive;
}

bool CachedDiskFileSystem::make_dir(const std::string& path) {
    if (!DiskFileSystem::make_dir(path)) return false;
    const std::string normalised = normalize_path(path, false, false);
    if (normalised.empty()) return true;
    // A folder just made is empty, whatever a stale entry of an earlier one under that name said.
    folder(normalised + "\\") = Folder();
    std::string key;
    std::string name;
    split_key(normalised, key, name);
    folder(key).dirs.insert(name);
    return true;
}

bool CachedDiskFileSystem::remove(const std::string& path) {
    if (!DiskFileSystem::remove(path)) return false;
    const std::string normalised = normalize_path(path, false, false);
    std::string key;
    std::string name;
    split_key(normalised, key, name);
    Folder& parent = folder(key);
    parent.files.erase(name);
    parent.dirs.erase(name);
    directories_.erase(normalised + "\\");
    return true;
}

bool CachedDiskFileSystem::rename(const std::string& from, const std::string& to) {
    if (!DiskFileSystem::rename(from, to)) return false;
    std::string key;
    std::string name;
    split_key(normalize_path(from, false, false), key, name);
    folder(key).files.erase(name);
    split_key(normalize_path(to, false, false), key, name);
    folder(key).files.insert(name);
    return true;
}

void CachedDiskFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                                bool directories) {
    const auto found = directories_.find(normalize_path(dir, true, false));
    if (found == directories_.end()) return;
    std::vector<std::string> pieces;
    split_string(pieces, patterns, ";", false);
    const std::set<std::string>& names = directories ? found->second.dirs : found->second.files;
    for (const std::string& piece : pieces) {
        const bool everything = piece == "*.*" || piece == "*";
        for (const std::string& name : names) {
            if (everything || wildcard_match_to_dot(name, piece)) out.push_back(name);
        }
    }
}

}  // namespace kst
