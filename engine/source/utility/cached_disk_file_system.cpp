#include "utility/cached_disk_file_system.h"

#include <algorithm>
#include <cerrno>

#include "core/paths.h"
#include "core/strings.h"
#include "utility/disk_error.h"
#include "utility/file_data_store.h"
#include "utility/open_mode.h"

namespace kst {

namespace {

// What a save's new file of its own adds to the file's name: "~", "." + process id + "." + number + ".partial".
constexpr size_t left_name_extra_bytes = 32;

// A to Z lowered, as normalised names are, one byte at a time and without allocating.
char lower_ascii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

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

// The disk's confined view of a folder below a cached root, reporting every change it makes to the cache; reads
// go to the disk's view as they are. A path's operating-system form is asked of the view itself, since it walks
// links inside the folder as the cache's own paths do not.
class CachedConfinedView : public FileSystem {
public:
    CachedConfinedView(CachedDiskFileSystem& cache, std::unique_ptr<FileSystem> view)
        : cache_(cache), view_(std::move(view)) {}

    bool exists(const std::string& path) override { return view_->exists(path); }
    bool is_dir(const std::string& path) override { return view_->is_dir(path); }
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override {
        return view_->locate(path, offset, size);
    }
    std::string system_path(const std::string& path) override { return view_->system_path(path); }
    std::string full_path(const std::string& path) override { return view_->full_path(path); }
    bool is_link(const std::string& path) override { return view_->is_link(path); }
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override {
        view_->list(out, dir, patterns, directories);
    }
    uint64_t last_write_time(const std::string& path) override { return view_->last_write_time(path); }
    uint64_t last_change_time(const std::string& path) override { return view_->last_change_time(path); }

    // Each change is told to the cache as the cache's own change is, its entries found before the change.
    Archive open(const std::string& path, const std::string& mode) override {
        Archive archive = view_->open(path, mode);
        if (archive.store() != nullptr) cache_.opened_for_writing(archive, mode, entry(path));
        return archive;
    }
    Archive open_new(const std::string& path, const std::string& mode) override {
        const CachedDiskFileSystem::Entry made = entry(path);
        Archive archive = view_->open_new(path, mode);
        if (archive.store() != nullptr) cache_.made_new(made);
        return archive;
    }
    bool make_dir(const std::string& path) override {
        const CachedDiskFileSystem::Entry made = entry(path);
        if (!view_->make_dir(path)) return false;
        cache_.made_folder(made);
        return true;
    }
    bool remove(const std::string& path) override {
        const CachedDiskFileSystem::Entry gone = entry(path);
        if (!view_->remove(path)) return false;
        cache_.removed(gone);
        return true;
    }
    bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) override {
        if (names_view(path)) return view_->remove_tree(path, max_depth, spared);
        const CachedDiskFileSystem::Entry top = entry(path);
        const std::set<platform::FolderIdentity> folders = cache_.folders_in_tree(top);
        bool gone = false;
        try {
            gone = view_->remove_tree(path, max_depth, spared);
        } catch (...) {
            cache_.tree_removed(top, false, folders);
            throw;
        }
        cache_.tree_removed(top, gone, folders);
        return gone;
    }
    bool rename(const std::string& from, const std::string& to) override {
        const CachedDiskFileSystem::Entry source = entry(from);
        const CachedDiskFileSystem::Entry destination = entry(to);
        if (!view_->rename(from, to)) return false;
        cache_.renamed(source, destination);
        return true;
    }
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override {
        return std::make_unique<CachedConfinedView>(cache_, view_->beneath(folder));
    }

private:
    static bool names_view(const std::string& path) {
        std::vector<std::string> parts;
        split_string(parts, normalize_path(path), "\\", false);
        return std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return part == "."; });
    }
    // The entry itself: the folder that holds it as the view walks to it, and its name, so that a link there is
    // not followed (it may lead where the view does not reach).
    CachedDiskFileSystem::Entry entry(const std::string& path) {
        std::vector<std::string> parts;
        split_string(parts, normalize_path(path), "\\", false);
        if (parts.empty() || parts.back() == "." || parts.back() == "..") {
            return CachedDiskFileSystem::entry_at(view_->system_path(path));
        }
        const std::string name = parts.back();
        parts.pop_back();
        std::string folder = view_->system_path(join_strings(parts, "\\"));
        if (!folder.empty() && folder.back() != '/') folder.push_back('/');
        return CachedDiskFileSystem::entry_at(folder + name);
    }

    CachedDiskFileSystem& cache_;
    std::unique_ptr<FileSystem> view_;
};

// Whether the folder key or link name lies in the folder at `key` or below it (keys end in "\", the root's is
// empty).
bool lies_in(std::string_view name, std::string_view key) noexcept { return name.starts_with(key); }

// Whether the folder key or link name lies in the folder `name` of the folder at `key` or below it.
bool lies_in_named(std::string_view other, std::string_view key, std::string_view name) noexcept {
    return other.size() > key.size() + name.size() && lies_in(other, key) &&
           other.substr(key.size(), name.size()) == name && other[key.size() + name.size()] == '\\';
}

using RefusedNames = CachedDiskFileSystem::Folder::RefusedNames;

// Drops the names holding the engine's separator, which an engine path could never reach.
void drop_unreachable_names(std::vector<platform::DirectoryEntry>& listed) {
    listed.erase(std::remove_if(
                     listed.begin(), listed.end(),
                     [](const platform::DirectoryEntry& entry) { return entry.name.find('\\') != std::string::npos; }),
                 listed.end());
}

// Keeps every spelling of the normalised name, listed in [first, last) in listing order, where the system refused
// one of them; forgets the name where it refused none.
template <class Listed>
void note_refusals(RefusedNames& refused, const std::string& name, Listed first, Listed last) {
    if (std::none_of(first, last, [](const platform::DirectoryEntry& listed) { return listed.error != 0; })) {
        refused.erase(name);
        return;
    }
    std::vector<std::pair<std::string, int>>& spellings = refused[name];
    spellings.clear();
    for (Listed listed = first; listed != last; ++listed) spellings.emplace_back(listed->name, listed->error);
}

// Marks the normalised name, its spellings listed in [first, last), as leading nowhere when the spelling that a
// lower-case path reaches (its own, else the first listed) is a link whose target is missing; unmarks it otherwise.
template <class Listed>
void note_leading_nowhere(std::set<std::string>& nowhere, const std::string& name, Listed first, Listed last) {
    Listed reached = first;
    for (Listed listed = first; listed != last; ++listed) {
        if (listed->name == name) reached = listed;
    }
    if (reached != last && reached->leads_nowhere) {
        nowhere.insert(name);
    } else {
        nowhere.erase(name);
    }
}

// Notes what the spellings of the normalised name, listed in [first, last), make of it in the folder.
template <class Listed>
void note_spellings(CachedDiskFileSystem::Folder& folder, const std::string& name, Listed first, Listed last) {
    note_refusals(folder.refused, name, first, last);
    note_leading_nowhere(folder.nowhere, name, first, last);
    if (std::distance(first, last) > 1) {
        folder.spelled_apart.insert(name);
    } else {
        folder.spelled_apart.erase(name);
    }
}

// The system's refusal of a name as asked: its own spelling's, else that of the first spelling listed.
int refusal_of(const RefusedNames& refused, const std::string& name, std::string_view asked) {
    const auto found = refused.find(name);
    if (found == refused.end()) return 0;
    for (const auto& [spelling, error] : found->second) {
        if (spelling == asked) return error;
    }
    return found->second.front().second;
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

CachedDiskFileSystem::CachedDiskFileSystem(const std::string& root)
    : DiskFileSystem(root), alive_(std::make_shared<CachedDiskFileSystem*>(this)) {}

CachedDiskFileSystem::~CachedDiskFileSystem() = default;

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
    links_.clear();
    stale_names_.clear();  // read afresh below
    links_stale_ = false;
    folders_scanned_ = 0;
    scan(std::string(), system_path(std::string()), {});
}

void CachedDiskFileSystem::scan(const std::string& key, const std::string& os_path,
                                std::vector<platform::FolderIdentity> ancestors) {
    // Depth first without recursion. Each folder carries the system path it was found at, so that it is
    // listed once without resolving its path from the root again, and the identities of the folders above it,
    // so that a link back to one of them is listed but not entered.
    struct Pending {
        std::string key;
        std::string os_path;
        size_t depth;
    };
    ++entries_;
    const size_t top = ancestors.size();
    std::vector<Pending> pending{{key, os_path, top}};
    std::vector<platform::DirectoryEntry> entries;
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        Folder& entry = folder(next.key);
        entry.read = false;
        entry.os_path = next.os_path;
        ancestors.resize(next.depth);
        entry.known = platform::folder_identity(next.os_path, entry.identity);
        const platform::FolderIdentity self = entry.identity;
        const bool loop = entry.known && std::any_of(ancestors.begin(), ancestors.end(), [&](const auto& a) {
                              return a.device == self.device && a.inode == self.inode;
                          });
        if (loop) continue;
        if (entry.known) ancestors.push_back(self);
        entry.read = true;
        ++folders_scanned_;
        entries.clear();
        const int error = platform::list_directory(next.os_path, entries);
        // A path that no longer leads to a folder (gone, a file, or a link that now leads round to itself, as a
        // rename can make it) holds nothing; its name is entered as what it now is where the cache meets it.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) continue;
        // A folder may be read but not searched: nothing below it can be looked up, whatever it lists.
        entry.search_refusal = platform::folder_search_refusal(next.os_path);
        if (error != 0) {
            // A folder the system will not read holds what the disk can tell of it: its refusals.
            entry.list_refusal = error;
            continue;
        }
        drop_unreachable_names(entries);
        // The folder that a lower-case path reaches when names differ only in case: the lower-case name
        // itself, else the first in sorted order (platform::resolve_path).
        std::map<std::string, std::string> reached;
        std::string previous;
        auto spellings = entries.begin();
        for (auto at = entries.begin(); at != entries.end(); ++at) {
            const platform::DirectoryEntry& listed = *at;
            const std::string name = normalize_path(listed.name);
            // The spellings of a name in case are listed side by side.
            if (name != previous) {
                if (at != entries.begin()) note_spellings(entry, previous, spellings, at);
                spellings = at;
            }
            previous = name;
            if (listed.is_link) links_.emplace(next.key + name, listed.name);
            if (!listed.is_dir) {
                entry.files.insert(name);
            } else if (reached.count(name) == 0 || listed.name == name) {
                reached[name] = listed.name;
            }
        }
        if (!entries.empty()) note_spellings(entry, previous, spellings, entries.end());
        for (auto named = reached.rbegin(); named != reached.rend(); ++named) {
            entry.dirs.insert(named->first);
            std::string below = next.os_path;
            if (!below.empty() && below.back() != '/') below.push_back('/');
            pending.push_back({next.key + named->first + "\\", below + named->second, ancestors.size()});
        }
    }
}

std::vector<CachedDiskFileSystem::CachedName> CachedDiskFileSystem::cached_names(
    const std::set<platform::FolderIdentity>& folders) const {
    std::vector<CachedName> names;
    for (const auto& [key, held] : directories_) {
        if (held.read && held.known && folders.count(held.identity) != 0) names.push_back({key, held.os_path});
    }
    return names;
}

std::vector<platform::FolderIdentity> CachedDiskFileSystem::ancestors_of(const std::string& key) const {
    std::vector<platform::FolderIdentity> identities;
    for (size_t end = 0;; ++end) {
        if (end == 0 || key[end - 1] == '\\') {
            const auto found = directories_.find(std::string_view(key).substr(0, end));
            if (found != directories_.end() && found->second.known) identities.push_back(found->second.identity);
        }
        if (end == key.size()) break;
    }
    return identities;
}

const CachedDiskFileSystem::Folder* CachedDiskFileSystem::read_folder(const platform::FolderIdentity& identity) const {
    for (const auto& [key, held] : directories_) {
        if (held.read && held.known && held.list_refusal == 0 && held.search_refusal == 0 &&
            held.identity.device == identity.device && held.identity.inode == identity.inode) {
            return &held;
        }
    }
    return nullptr;
}

int CachedDiskFileSystem::spellings_of(const std::string& os_folder, const Folder* held, const std::string& name,
                                       std::vector<platform::DirectoryEntry>& out) const {
    const std::string folded = normalize_path(name);
    if (held != nullptr && held->spelled_apart.count(folded) == 0 && held->refused.count(folded) == 0) {
        platform::DirectoryEntry exact;
        const int error = platform::describe_entry(os_folder, name, exact);
        if (error == 0) {
            out.push_back(std::move(exact));
            return 0;
        }
        if (error == ENOENT && held->files.count(folded) == 0 && held->dirs.count(folded) == 0) return 0;
    }
    return platform::list_directory_named(os_folder, name, out);
}

bool CachedDiskFileSystem::holds_no_spelling(const platform::FolderIdentity& identity,
                                             const std::string& folded) const {
    if (folded.find('\\') != std::string::npos) return false;
    const Folder* held = read_folder(identity);
    return held != nullptr && held->files.count(folded) == 0 && held->dirs.count(folded) == 0 &&
           held->refused.count(folded) == 0 && held->spelled_apart.count(folded) == 0;
}

void CachedDiskFileSystem::sync(const std::string& os_folder, const std::string& name, const std::string* hint_key,
                                bool again, bool cached_spellings) {
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return;
    ++entries_;
    const std::string entry_name = normalize_path(name);
    platform::FolderIdentity identity;
    if (!platform::folder_identity(os_folder, identity)) return;  // the folder went, and the cache with it
    // Every spelling of the name in case, as the scan would see them.
    std::vector<platform::DirectoryEntry> spellings;
    const int error = spellings_of(os_folder, cached_spellings ? read_folder(identity) : nullptr, name, spellings);
    std::vector<std::string> keys;
    for (const CachedName& cached : cached_names({identity})) keys.push_back(cached.key);
    if (error != 0 && error != ENOENT && error != ENOTDIR && error != ELOOP) {
        // The disk has had the change, but the folder may no longer be read: it is held as a rebuild would find
        // it, and what lies in it is asked of the disk.
        for (const std::string& key : keys) {
            const auto held = directories_.find(key);
            if (held != directories_.end() && held->second.list_refusal == 0) read_again(key, held->second.os_path);
        }
        return;
    }
    drop_unreachable_names(spellings);
    bool file = false;
    const platform::DirectoryEntry* link = nullptr;
    const platform::DirectoryEntry* reached = nullptr;
    for (const platform::DirectoryEntry& spelling : spellings) {
        if (spelling.is_link && link == nullptr) link = &spelling;
        if (!spelling.is_dir) {
            file = true;
        } else if (reached == nullptr || spelling.name == entry_name) {
            reached = &spelling;
        }
    }
    // A folder the cache holds under no name was made behind its back: it is entered under the asked path, unless
    // that lies in a folder whose names the cache does not hold, which stays as the scan left it.
    if (hint_key != nullptr && keys.empty() && !in_folder_without_names(*hint_key)) keys.push_back(*hint_key);
    for (const std::string& key : keys) {
        Folder& holder = folder(key);
        const std::string os_holder = holder.read ? holder.os_path : os_folder;
        if (file) {
            holder.files.insert(entry_name);
        } else {
            holder.files.erase(entry_name);
        }
        note_spellings(holder, entry_name, spellings.begin(), spellings.end());
        if (link != nullptr) {
            links_.insert_or_assign(key + entry_name, link->name);
        } else {
            links_.erase(key + entry_name);
        }
        const std::string below = key + entry_name + "\\";
        if (reached == nullptr) {
            directories_[key].dirs.erase(entry_name);
            forget_below(below);
            continue;
        }
        directories_[key].dirs.insert(entry_name);
        std::string os_below = os_holder;
        if (!os_below.empty() && os_below.back() != '/') os_below.push_back('/');
        os_below += reached->name;
        platform::FolderIdentity found_identity;
        const bool found_known = platform::folder_identity(os_below, found_identity);
        const auto cached = directories_.find(below);
        if (!again && cached != directories_.end() && cached->second.known == found_known &&
            (!found_known || (cached->second.identity.device == found_identity.device &&
                              cached->second.identity.inode == found_identity.inode))) {
            continue;  // the same folder as before, already cached
        }
        forget_below(below);
        scan(below, os_below, ancestors_of(key));
    }
}

bool CachedDiskFileSystem::in_folder_without_names(const std::string& key) const {
    for (size_t end = 0; end <= key.size(); ++end) {
        if (end != 0 && key[end - 1] != '\\') continue;
        const auto found = directories_.find(std::string_view(key).substr(0, end));
        if (found == directories_.end()) continue;
        const Folder& held = found->second;
        if ((held.known && !held.read) || (held.read && held.list_refusal != 0)) return true;
    }
    return false;
}

void CachedDiskFileSystem::sync_links() {
    if (links_.empty()) return;
    const std::vector<std::pair<std::string, std::string>> links(links_.begin(), links_.end());
    for (const auto& [link, spelling] : links) {
        std::string key;
        std::string name;
        split_key(link, key, name);
        const auto holder = directories_.find(key);
        if (holder == directories_.end() || !holder->second.read) {
            links_.erase(link);
            continue;
        }
        const std::string os_folder = holder->second.os_path;
        sync(os_folder, spelling, nullptr, false);
    }
}

void CachedDiskFileSystem::changed(const std::string& os_path, const std::string& hint, bool through_link, bool again) {
    const size_t separator = os_path.rfind('/');
    const std::string os_folder = separator == std::string::npos ? std::string() : os_path.substr(0, separator + 1);
    const std::string name = separator == std::string::npos ? os_path : os_path.substr(separator + 1);
    std::string hint_key;
    std::string cleaned;
    std::string hint_name;
    const bool hinted = !hint.empty() && key_path(hint, cleaned) && !cleaned.empty();
    if (hinted) split_key(cleaned, hint_key, hint_name);
    // A write through a link at the path may have made the file it leads to beside the link, under another spelling
    // of its name: the folders are read for the spellings of both.
    sync(os_folder, name, hinted ? &hint_key : nullptr, again, !through_link);
    std::string target;
    if (through_link && platform::is_symbolic_link(os_path) && platform::real_path(os_path, target)) {
        const size_t target_separator = target.rfind('/');
        sync(target.substr(0, target_separator + 1), target.substr(target_separator + 1), nullptr, false, false);
    }
    sync_links();
}

CachedDiskFileSystem::Entry CachedDiskFileSystem::entry(const std::string& path) {
    return entry_at(system_path(path), path);
}

CachedDiskFileSystem::Entry CachedDiskFileSystem::entry_at(const std::string& os_path, const std::string& hint) {
    const size_t separator = os_path.rfind('/');
    if (separator == std::string::npos) return {os_path, hint};
    std::string folder;
    if (!platform::real_path(os_path.substr(0, separator + 1), folder)) return {os_path, hint};
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return {folder + os_path.substr(separator + 1), hint};
}

void CachedDiskFileSystem::made_new(const Entry& entry) { changed(entry.os_path, entry.hint); }

void CachedDiskFileSystem::made_folder(const Entry& entry) {
    // A folder just made is empty, whatever was cached under its name (its identity may be an old one's).
    changed(entry.os_path, entry.hint, false, true);
}

void CachedDiskFileSystem::removed(const Entry& entry) { changed(entry.os_path, entry.hint); }

std::set<platform::FolderIdentity> CachedDiskFileSystem::folders_in_tree(const Entry& entry) const {
    std::set<platform::FolderIdentity> folders;
    platform::FolderIdentity top;
    if (!platform::folder_identity(entry.os_path, top)) return folders;
    folders.insert(top);
    for (const CachedName& cached : cached_names({top})) {
        for (auto below = directories_.lower_bound(cached.key);
             below != directories_.end() && lies_in(below->first, cached.key); ++below) {
            if (below->second.known) folders.insert(below->second.identity);
        }
    }
    return folders;
}

void CachedDiskFileSystem::tree_removed(const Entry& entry, bool gone,
                                        const std::set<platform::FolderIdentity>& folders) {
    changed(entry.os_path, entry.hint, false, true);
    std::set<platform::FolderIdentity> left = folders;
    platform::FolderIdentity identity;
    if (!gone && platform::folder_identity(entry.os_path, identity)) left.insert(identity);
    // Every name of a folder of the tree that is still there: the folder itself and links to it or into it.
    const std::vector<CachedName> names = cached_names(left);
    const std::string* read_again_below = nullptr;
    for (const auto& [key, os_folder] : names) {
        // Read again with the folder above it already.
        if (read_again_below != nullptr && lies_in(key, *read_again_below)) continue;
        const auto cached = directories_.find(key);
        platform::FolderIdentity now;
        if (cached == directories_.end() || !cached->second.read || !platform::folder_identity(os_folder, now) ||
            now.device != cached->second.identity.device || now.inode != cached->second.identity.inode) {
            continue;  // gone, or another folder now: the links that led to it are entered anew below
        }
        read_again_below = &key;
        read_again(key, os_folder);
        if (key.empty()) break;
    }
    sync_links();
}

void CachedDiskFileSystem::read_again(const std::string& key, const std::string& os_folder) {
    if (key.empty()) {
        rebuild();
        return;
    }
    std::string parent;
    std::string name;
    split_key(key.substr(0, key.size() - 1), parent, name);
    // Both taken before the entry goes: they may be its own.
    const std::string os_path = os_folder;
    std::vector<platform::FolderIdentity> ancestors = ancestors_of(parent);
    forget_below(key);
    scan(key, os_path, std::move(ancestors));
}

void CachedDiskFileSystem::renamed(const Entry& from, const Entry& to) {
    changed(from.os_path, from.hint);
    changed(to.os_path, to.hint);
}

void CachedDiskFileSystem::opened_for_writing(const Archive& archive, const std::string& mode, const Entry& entry) {
    if (archive.store() == nullptr || !OpenMode::parse(mode).is_write_mode()) return;
    auto* save = dynamic_cast<ReplacingFileDataStore*>(archive.store());
    if (save == nullptr || (save->new_name().empty() && !save->unnamed())) {
        // Written in place: a file may have been made at the path, or where a link there leads.
        changed(entry.os_path, entry.hint, true);
        return;
    }
    // The new contents sit beside the file under a name of their own, or under none, until they take its place
    // or go. The folder is known by what it is: the path that led to it may lead elsewhere by the time the save
    // ends.
    const size_t separator = save->path().rfind('/');
    const std::string os_folder =
        separator == std::string::npos ? std::string() : save->path().substr(0, separator + 1);
    const std::string name = save->path().substr(separator == std::string::npos ? 0 : separator + 1);
    auto note = std::make_shared<SaveNote>();
    if (!platform::folder_identity(os_folder, note->folder)) return;
    const std::string& made = save->unnamed() ? name : save->new_name();
    note->name = normalize_path(name);
    note->spelling = name;
    if (!save->unnamed()) note->beside = normalize_path(made);
    // Should the cache run out of memory before the save is noted, the open fails and its new contents go: the name
    // it entered is entered anew, as the disk then shows it, at the next call.
    std::list<StaleName> unnoted{{note->folder, made}};
    try {
        // The folder is entered now, under the asked path when the cache holds it under no name, with the new
        // contents' own name as the disk shows it.
        changed(os_folder + made, entry.hint);
        note_save(save, note, os_folder, name, entry);
    } catch (...) {
        stale_names_.splice(stale_names_.end(), unnoted);
        throw;
    }
}

void CachedDiskFileSystem::note_save(ReplacingFileDataStore* save, const std::shared_ptr<SaveNote>& note,
                                     const std::string& os_folder, const std::string& name, const Entry& entry) {
    // Other spellings of the name in case keep what they make of it when the file is put in place.
    std::vector<platform::DirectoryEntry> spellings;
    spellings_of(os_folder, read_folder(note->folder), name, spellings);
    for (const platform::DirectoryEntry& spelling : spellings) {
        if (spelling.name != name) note->link_goes = note->link_goes && !spelling.is_link;
    }
    note->name_is_new = spellings.empty();
    note->stale.push_back({note->folder, note->name});
    note->stale_left.push_back({note->folder, std::string()});
    note->stale_left.back().name.reserve(name.size() + left_name_extra_bytes);
    const bool read_anywhere = std::any_of(directories_.begin(), directories_.end(), [&](const auto& cached) {
        return cached.second.read && holds(*note, cached.first, cached.second);
    });
    std::string cleaned;
    std::string asked_name;
    note->hinted = !read_anywhere && !entry.hint.empty() && key_path(entry.hint, cleaned) && !cleaned.empty();
    if (note->hinted) split_key(cleaned, note->hint_key, asked_name);
    for (const auto& [key, held] : directories_) {
        if (!holds(*note, key, held)) continue;
        std::set<std::string> one{note->name};
        note->names.push_back(one.extract(one.begin()));
        std::set<std::string> room{std::string()};
        note->left.push_back(room.extract(room.begin()));
        note->left.back().value().reserve(name.size() + left_name_extra_bytes);
    }
    if (!note->beside.empty()) note->open = open_saves_.emplace(note->folder, note->beside);
    note->entries_at_open = entries_;
    const std::weak_ptr<CachedDiskFileSystem*> cache = alive_;
    try {
        save->when_finished([cache, note](bool placed, const std::string& left_behind) {
            const std::shared_ptr<CachedDiskFileSystem*> owner = cache.lock();
            if (owner != nullptr) (*owner)->save_finished(*note, placed, left_behind);
        });
    } catch (...) {
        if (!note->beside.empty()) open_saves_.erase(note->open);
        throw;
    }
}

bool CachedDiskFileSystem::holds(const SaveNote& note, const std::string& key, const Folder& held) noexcept {
    // A folder that may not be listed holds no names: they are asked of the disk.
    if (held.read) {
        return held.known && held.list_refusal == 0 && held.identity.device == note.folder.device &&
               held.identity.inode == note.folder.inode;
    }
    return note.hinted && !held.known && key == note.hint_key;
}

void CachedDiskFileSystem::save_finished(SaveNote& note, bool placed, const std::string& left_behind) noexcept {
    // Equal entries of the multiset lie side by side.
    const auto same = [&](auto other) {
        return other != open_saves_.end() && !(*other < *note.open) && !(*note.open < *other);
    };
    const bool beside_goes = !note.beside.empty() && !same(std::next(note.open)) &&
                             (note.open == open_saves_.begin() || !same(std::prev(note.open)));
    if (!note.beside.empty()) open_saves_.erase(note.open);
    // Another spelling of the name may be there beside the saved one: none was there when the save opened, or the
    // name may have gone and come back since.
    const bool maybe_spelled_apart = note.name_is_new || note.entries_at_open != entries_;
    // Under every name the cache holds the folder by now (a rename may have moved it): the new contents' own name
    // goes, and the file's name is there once they are in place, a file rather than the link it may have been
    // (to a folder, whose entries go with it).
    bool left_short = false;
    for (auto holder = directories_.begin(); holder != directories_.end(); ++holder) {
        const std::string& key = holder->first;
        Folder& held = holder->second;
        if (!holds(note, key, held)) continue;
        if (beside_goes) held.files.erase(note.beside);
        if (!left_behind.empty() && note.left.empty()) {
            left_short = true;
        } else if (!left_behind.empty() && left_behind.size() <= note.left.back().value().capacity()) {
            // A new file the system would not remove is there, as the disk shows it; named in the room kept.
            std::string& left = note.left.back().value();
            left.assign(left_behind);
            std::transform(left.begin(), left.end(), left.begin(), lower_ascii);
            if (held.files.count(left) == 0) held.files.insert(std::move(note.left.back()));
            note.left.pop_back();
        }
        if (!placed) continue;
        if (note.link_goes) {
            forget_link(key, note.name);
            held.nowhere.erase(note.name);
        }
        // The saved spelling is a file now, which the system does not refuse.
        const auto refused = held.refused.find(note.name);
        if (refused != held.refused.end()) {
            bool any = false;
            for (auto& [spelling, error] : refused->second) {
                if (spelling == note.spelling) error = 0;
                any = any || error != 0;
            }
            if (!any) held.refused.erase(refused);
        }
        if (held.dirs.count(note.name) != 0 && !folder_stays(holder, note.name)) {
            held.dirs.erase(note.name);
            forget_below_name(holder, note.name);
        }
        if (maybe_spelled_apart && (held.files.count(note.name) != 0 || held.dirs.count(note.name) != 0)) {
            // Another spelling of the name may have come while the save was open: what each spelling reaches is read
            // anew at the next call.
            stale_names_.splice(stale_names_.end(), note.stale);
        }
        if (note.names.empty()) {
            // The folder gained a cached name since the save opened: the name is entered anew everywhere at the
            // next call, without memory being asked for here.
            stale_names_.splice(stale_names_.end(), note.stale);
            continue;
        }
        held.files.insert(std::move(note.names.back()));
        note.names.pop_back();
    }
    if (placed || !left_behind.empty()) {
        links_stale_ = true;
        ++entries_;
    }
    // The folder gained a cached name since the save opened, so that the rooms for the file left ran short: it is
    // entered anew everywhere at the next call, named in the room kept for that.
    if (left_short && !note.stale_left.empty() && left_behind.size() <= note.stale_left.front().name.capacity()) {
        note.stale_left.front().name.assign(left_behind);
        stale_names_.splice(stale_names_.end(), note.stale_left);
    }
}

void CachedDiskFileSystem::catch_up_stale_names() {
    while (!stale_names_.empty()) {
        // Copied, as the entry may reach a rebuild, which empties the list; it leaves the list only once it is
        // entered, so that a call that runs out of memory leaves it to the next.
        const StaleName stale = stale_names_.front();
        const std::vector<CachedName> names = cached_names({stale.folder});
        if (!names.empty()) {
            // Another spelling of the name may have come beside it: the folder is read for it.
            sync(names.front().os_path, stale.name, nullptr, false, false);
            links_stale_ = true;
        }
        if (!stale_names_.empty()) stale_names_.pop_front();
    }
    if (!links_stale_) return;
    sync_links();
    links_stale_ = false;
}

bool CachedDiskFileSystem::folder_stays(Directories::iterator holder, const std::string& name) const noexcept {
    const std::string& key = holder->first;
    for (auto entry = std::next(holder); entry != directories_.end() && lies_in(entry->first, key); ++entry) {
        if (entry->first.size() != key.size() + name.size() + 1 || !lies_in_named(entry->first, key, name)) continue;
        platform::FolderIdentity now;
        return entry->second.known && platform::folder_identity(entry->second.os_path, now) &&
               now.device == entry->second.identity.device && now.inode == entry->second.identity.inode;
    }
    return false;
}

void CachedDiskFileSystem::forget_below_name(Directories::iterator holder, const std::string& name) noexcept {
    const std::string& key = holder->first;
    for (auto entry = std::next(holder); entry != directories_.end() && lies_in(entry->first, key);) {
        entry = lies_in_named(entry->first, key, name) ? directories_.erase(entry) : std::next(entry);
    }
    for (auto link = links_.lower_bound(key); link != links_.end() && lies_in(link->first, key);) {
        link = lies_in_named(link->first, key, name) ? links_.erase(link) : std::next(link);
    }
}

void CachedDiskFileSystem::forget_link(const std::string& key, const std::string& name) noexcept {
    for (auto link = links_.lower_bound(key); link != links_.end() && lies_in(link->first, key); ++link) {
        if (link->first.compare(key.size(), std::string::npos, name) == 0) {
            links_.erase(link);
            return;
        }
    }
}

CachedDiskFileSystem::Answer CachedDiskFileSystem::walk_as_the_disk(const std::string& path, DiskFailure kind,
                                                                    bool listing) const {
    // The names as asked: the disk looks each up in its own spelling first (a folder to list by its lower-case
    // name).
    std::vector<std::string> asked;
    lexical_components(listing ? normalize_path(path) : path, asked);
    std::string key;
    for (size_t index = 0;; ++index) {
        const auto found = directories_.find(key);
        if (found == directories_.end()) return Answer::cached;
        const Folder& held = found->second;
        const bool entered = !held.known || held.read;
        if (index == asked.size()) {
            if (listing && held.list_refusal != 0) KST_THROW_DISK_REFUSAL(kind, path, held.list_refusal);
            return listing && !entered ? Answer::disk : Answer::cached;
        }
        if (held.search_refusal != 0) KST_THROW_DISK_REFUSAL(kind, path, held.search_refusal);
        // Below a folder the scan did not enter (a link back to a folder above) or could not list, the names are
        // not known here.
        if (!entered || held.list_refusal != 0) return Answer::disk;
        const std::string name = normalize_path(asked[index]);
        const int refusal = refusal_of(held.refused, name, asked[index]);
        if (refusal != 0) KST_THROW_DISK_REFUSAL(kind, path, refusal);
        if (held.spelled_apart.count(name) != 0) return Answer::disk;
        key += name;
        key.push_back('\\');
    }
}

bool CachedDiskFileSystem::exists(const std::string& path) {
    catch_up_stale_names();
    std::string cleaned;
    if (!key_path(path, cleaned)) return false;
    if (walk_as_the_disk(path, DiskFailure::find, false) == Answer::disk) return DiskFileSystem::exists(path);
    std::string key;
    std::string name;
    split_key(cleaned, key, name);
    const auto found = directories_.find(key);
    if (found == directories_.end()) return false;
    if (name.empty()) return true;
    if (found->second.nowhere.count(name) != 0) return false;
    return found->second.files.count(name) != 0 || found->second.dirs.count(name) != 0;
}

bool CachedDiskFileSystem::is_dir(const std::string& path) {
    catch_up_stale_names();
    std::string cleaned;
    if (!key_path(path, cleaned)) return false;
    if (walk_as_the_disk(path, DiskFailure::find_folder, false) == Answer::disk) return DiskFileSystem::is_dir(path);
    return directories_.count(cleaned.empty() ? cleaned : cleaned + "\\") != 0;
}

Archive CachedDiskFileSystem::open(const std::string& path, const std::string& mode) {
    catch_up_stale_names();
    const platform::KnownFolderNamesScope known(*this);
    Archive archive = DiskFileSystem::open(path, mode);
    if (archive.store() != nullptr && OpenMode::parse(mode).is_write_mode()) {
        opened_for_writing(archive, mode, entry(path));
    }
    return archive;
}

Archive CachedDiskFileSystem::open_new(const std::string& path, const std::string& mode) {
    catch_up_stale_names();
    const platform::KnownFolderNamesScope known(*this);
    const Entry made = entry(path);
    Archive archive = DiskFileSystem::open_new(path, mode);
    if (archive.store() != nullptr) made_new(made);
    return archive;
}

bool CachedDiskFileSystem::make_dir(const std::string& path) {
    catch_up_stale_names();
    const platform::KnownFolderNamesScope known(*this);
    const Entry made = entry(path);
    if (!DiskFileSystem::make_dir(path)) return false;
    made_folder(made);
    return true;
}

bool CachedDiskFileSystem::remove(const std::string& path) {
    // A tree removal's own removals wait for its one update at the end.
    if (removing_tree_) return DiskFileSystem::remove(path);
    catch_up_stale_names();
    const platform::KnownFolderNamesScope known(*this);
    const Entry gone = entry(path);
    if (!DiskFileSystem::remove(path)) return false;
    removed(gone);
    return true;
}

bool CachedDiskFileSystem::remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) {
    catch_up_stale_names();
    if (names_root(path) || removing_tree_) return FileSystem::remove_tree(path, max_depth, spared);
    const Entry top = entry(path);
    const std::set<platform::FolderIdentity> folders = folders_in_tree(top);
    bool gone = false;
    removing_tree_ = true;
    try {
        gone = FileSystem::remove_tree(path, max_depth, spared);
    } catch (...) {
        removing_tree_ = false;
        tree_removed(top, false, folders);
        throw;
    }
    removing_tree_ = false;
    tree_removed(top, gone, folders);
    return gone;
}

void CachedDiskFileSystem::forget_below(const std::string& key) {
    auto first = directories_.lower_bound(key);
    auto last = first;
    while (last != directories_.end() && lies_in(last->first, key)) ++last;
    directories_.erase(first, last);
    auto link = links_.lower_bound(key);
    while (link != links_.end() && lies_in(link->first, key)) link = links_.erase(link);
}

std::unique_ptr<FileSystem> CachedDiskFileSystem::beneath(const std::string& folder) {
    return std::make_unique<CachedConfinedView>(*this, DiskFileSystem::beneath(folder));
}

bool CachedDiskFileSystem::rename(const std::string& from, const std::string& to) {
    catch_up_stale_names();
    const platform::KnownFolderNamesScope known(*this);
    const Entry source = entry(from);
    const Entry destination = entry(to);
    if (!DiskFileSystem::rename(from, to)) return false;
    renamed(source, destination);
    return true;
}

void CachedDiskFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                                bool directories) {
    catch_up_stale_names();
    std::vector<std::string> pieces;
    split_string(pieces, patterns, ";", false);
    if (pieces.empty()) return;
    std::string cleaned;
    if (!key_path(dir, cleaned)) return;
    const std::set<std::string>* names = nullptr;
    std::set<std::string> on_disk;
    if (walk_as_the_disk(dir, DiskFailure::list_folder, true) == Answer::disk) {
        // Named as the cache names them, and matched as it matches them.
        std::vector<std::string> listed;
        DiskFileSystem::list(listed, dir, "*", directories);
        for (const std::string& name : listed) on_disk.insert(normalize_path(name));
        names = &on_disk;
    } else {
        const auto found = directories_.find(cleaned.empty() ? cleaned : cleaned + "\\");
        if (found == directories_.end()) return;
        names = directories ? &found->second.dirs : &found->second.files;
    }
    for (const std::string& piece : pieces) {
        const bool everything = piece == "*.*" || piece == "*";
        for (const std::string& name : *names) {
            if (everything || wildcard_match_to_dot(name, piece)) out.push_back(name);
        }
    }
}

}  // namespace kst
