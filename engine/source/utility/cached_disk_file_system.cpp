#include "utility/cached_disk_file_system.h"

#include <algorithm>
#include <cerrno>

#include "core/paths.h"
#include "core/strings.h"
#include "utility/disk_error.h"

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

bool CachedDiskFileSystem::key_path(const std::string& path, std::string& cleaned) {
    // The disk takes "." and ".." lexically (DiskFileSystem::resolve); a path that climbs above the root
    // names nothing in the tree, and what the disk does there is not the cache's to record.
    std::vector<std::string> parts;
    if (!lexical_components(normalize_path(path), parts)) return false;
    cleaned.clear();
    for (const std::string& part : parts) {
        if (!cleaned.empty()) cleaned.push_back('\\');
        cleaned += part;
    }
    return true;
}

void CachedDiskFileSystem::rebuild() {
    directories_.clear();
    folders_scanned_ = 0;
    // Depth first without recursion. Each folder carries the system path it was found at, so that it is
    // listed once without resolving its path from the root again, and the identities of the folders above it,
    // so that a link back to one of them is listed but not entered.
    struct Pending {
        std::string key;
        std::string os_path;
        size_t depth;
    };
    struct Ancestor {
        bool known;
        platform::FolderIdentity identity;
    };
    std::vector<Ancestor> ancestors;
    std::vector<Pending> pending{{std::string(), system_path(std::string()), 0}};
    std::vector<platform::DirectoryEntry> entries;
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        Folder& entry = folder(next.key);
        ancestors.resize(next.depth);
        Ancestor self{};
        self.known = platform::folder_identity(next.os_path, self.identity);
        const bool loop =
            self.known && std::any_of(ancestors.begin(), ancestors.end(), [&](const Ancestor& a) {
                return a.known && a.identity.device == self.identity.device && a.identity.inode == self.identity.inode;
            });
        if (loop) continue;
        ancestors.push_back(self);
        ++folders_scanned_;
        entries.clear();
        const int error = platform::list_directory(next.os_path, entries);
        if (error == ENOENT || error == ENOTDIR) continue;
        if (error != 0) KST_THROW_DISK_ERROR("Cannot list dir " + next.key);
        // The folder that a lower-case path reaches when names differ only in case: the lower-case name
        // itself, else the first in sorted order (platform::resolve_path).
        std::map<std::string, std::string> reached;
        for (const platform::DirectoryEntry& listed : entries) {
            // A name holding the engine's separator could never be reached by an engine path.
            if (listed.name.find('\\') != std::string::npos) continue;
            const std::string name = normalize_path(listed.name);
            if (!listed.is_dir) {
                entry.files.insert(name);
            } else if (reached.count(name) == 0 || listed.name == name) {
                reached[name] = listed.name;
            }
        }
        for (auto named = reached.rbegin(); named != reached.rend(); ++named) {
            entry.dirs.insert(named->first);
            std::string os_path = next.os_path;
            if (!os_path.empty() && os_path.back() != '/') os_path.push_back('/');
            pending.push_back({next.key + named->first + "\\", os_path + named->second, next.depth + 1});
        }
    }
}

bool CachedDiskFileSystem::exists(const std::string& path) {
    std::string cleaned;
    if (!key_path(path, cleaned)) return false;
    std::string key;
    std::string name;
    split_key(cleaned, key, name);
    const auto found = directories_.find(key);
    if (found == directories_.end()) return false;
    if (name.empty()) return true;
    return found->second.files.count(name) != 0 || found->second.dirs.count(name) != 0;
}

bool CachedDiskFileSystem::is_dir(const std::string& path) {
    std::string cleaned;
    if (!key_path(path, cleaned)) return false;
    return directories_.count(cleaned.empty() ? cleaned : cleaned + "\\") != 0;
}

Archive CachedDiskFileSystem::open(const std::string& path, const std::string& mode) {
    Archive archive = DiskFileSystem::open(path, mode);
    std::string cleaned;
    if (archive.store() != nullptr && key_path(path, cleaned)) {
        std::string key;
        std::string name;
        split_key(cleaned, key, name);
        // A folder opened for reading stays a folder.
        Folder& holder = folder(key);
        if (!name.empty() && holder.dirs.count(name) == 0) holder.files.insert(name);
    }
    return archive;
}

bool CachedDiskFileSystem::make_dir(const std::string& path) {
    if (!DiskFileSystem::make_dir(path)) return false;
    std::string cleaned;
    if (!key_path(path, cleaned) || cleaned.empty()) return true;
    // A folder just made is empty, whatever stale entries of an earlier one under that name said.
    forget_below(cleaned + "\\");
    folder(cleaned + "\\");
    return true;
}

bool CachedDiskFileSystem::remove(const std::string& path) {
    if (!DiskFileSystem::remove(path)) return false;
    std::string cleaned;
    if (!key_path(path, cleaned)) return true;
    std::string key;
    std::string name;
    split_key(cleaned, key, name);
    Folder& parent = folder(key);
    parent.files.erase(name);
    parent.dirs.erase(name);
    forget_below(cleaned + "\\");
    return true;
}

void CachedDiskFileSystem::forget_below(const std::string& key) {
    auto first = directories_.lower_bound(key);
    auto last = first;
    while (last != directories_.end() && last->first.compare(0, key.size(), key) == 0) ++last;
    directories_.erase(first, last);
}

bool CachedDiskFileSystem::rename(const std::string& from, const std::string& to) {
    if (!DiskFileSystem::rename(from, to)) return false;
    std::string cleaned;
    std::string key;
    std::string name;
    if (key_path(from, cleaned)) {
        split_key(cleaned, key, name);
        folder(key).files.erase(name);
    }
    if (key_path(to, cleaned)) {
        split_key(cleaned, key, name);
        folder(key).files.insert(name);
    }
    return true;
}

void CachedDiskFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                                bool directories) {
    std::string cleaned;
    if (!key_path(dir, cleaned)) return;
    const auto found = directories_.find(cleaned.empty() ? cleaned : cleaned + "\\");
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
