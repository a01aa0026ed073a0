#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace kst::platform {

namespace {

constexpr int64_t seconds_from_1601_to_1970 = 11644473600LL;

EntryStatus status_from(const struct stat& info) {
    EntryStatus status;
    status.kind = S_ISDIR(info.st_mode) ? EntryKind::directory : EntryKind::file;
    status.filetime = to_filetime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    return status;
}

bool folded_less(const std::string& a_folded, const std::string& a, const std::string& b_folded, const std::string& b) {
    return a_folded != b_folded ? a_folded < b_folded : a < b;
}

std::string join(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

thread_local LookupWork work;

// What a stat that failed with `error` says of the entry: not there, or an error of its own.
EntryStatus status_of_failed_stat(int error) {
    EntryStatus status;
    if (error == ENOENT || error == ENOTDIR) {
        status.kind = EntryKind::missing;
    } else {
        status.kind = EntryKind::error;
        status.error = error;
    }
    return status;
}

}  // namespace

const LookupWork& lookup_work() { return work; }

void note_query(size_t path_bytes) {
    ++work.queries;
    work.path_bytes += path_bytes;
}

void note_entries_read(uint64_t entries) { work.entries_read += entries; }

uint64_t to_filetime(int64_t seconds, int64_t nanoseconds) {
    const int64_t since_1601 = seconds + seconds_from_1601_to_1970;
    if (since_1601 < 0) return 0;
    return static_cast<uint64_t>(since_1601) * 10000000ull + static_cast<uint64_t>(nanoseconds / 100);
}

std::string fold_ascii(const std::string& text) {
    std::string folded = text;
    for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return folded;
}

EntryStatus stat_path(const std::string& os_path) {
    struct stat info {};
    note_query(os_path.size());
    if (::stat(os_path.empty() ? "." : os_path.c_str(), &info) == 0) return status_from(info);
    return status_of_failed_stat(errno);
}

namespace {

bool keep_every_name(const std::string&) { return true; }

// Reads an open folder stream and closes it; `describe` fills an entry from the folder's descriptor and a name,
// for the names that `keep` accepts.
template <class Describe, class Keep = bool (*)(const std::string&)>
int read_sorted(DIR* handle, std::vector<DirectoryEntry>& out, Describe&& describe, Keep keep = keep_every_name) {
    struct Sorted {
        std::string folded;
        DirectoryEntry entry;
    };
    std::vector<Sorted> entries;
    errno = 0;
    while (dirent* item = ::readdir(handle)) {
        note_entries_read(1);
        const std::string name = item->d_name;
        if (name == "." || name == ".." || !keep(name)) continue;
        DirectoryEntry entry;
        entry.name = name;
        describe(::dirfd(handle), entry);
        entries.push_back({fold_ascii(name), std::move(entry)});
        errno = 0;
    }
    const int error = errno;
    ::closedir(handle);
    if (error != 0) return error;
    std::sort(entries.begin(), entries.end(), [](const Sorted& a, const Sorted& b) {
        return folded_less(a.folded, a.entry.name, b.folded, b.entry.name);
    });
    for (Sorted& sorted : entries) out.push_back(std::move(sorted.entry));
    return 0;
}

// Describes the entry `entry.name` of the folder `dir` as what it leads to, noting whether it is a link; a dangling
// link still shows as an entry, like any other file.
void describe_followed(const std::string& dir, DirectoryEntry& entry) {
    const std::string full = join(dir, entry.name);
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) return;
    entry.is_link = S_ISLNK(info.st_mode);
    if (entry.is_link) {
        struct stat followed {};
        if (::stat(full.c_str(), &followed) == 0) info = followed;
    }
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.filetime = to_filetime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// A stream over an open folder, which stays open for its owner.
DIR* open_stream_at(int folder) {
    note_query(1);
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* handle = ::fdopendir(fd);
    if (handle == nullptr) ::close(fd);
    return handle;
}

}  // namespace

int list_directory(const std::string& os_dir, std::vector<DirectoryEntry>& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    note_query(dir.size());
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return errno;
    return read_sorted(handle, out, [&](int, DirectoryEntry& entry) { describe_followed(dir, entry); });
}

int list_directory_named(const std::string& os_dir, const std::string& name, std::vector<DirectoryEntry>& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    note_query(dir.size());
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return errno;
    const std::string wanted = fold_ascii(name);
    return read_sorted(
        handle, out, [&](int, DirectoryEntry& entry) { describe_followed(dir, entry); },
        [&](const std::string& entry_name) { return fold_ascii(entry_name) == wanted; });
}

bool real_path(const std::string& os_path, std::string& out) {
    char* found = ::realpath(os_path.empty() ? "." : os_path.c_str(), nullptr);
    if (found == nullptr) return false;
    out = found;
    std::free(found);
    return true;
}

int list_directory_at(int folder, std::vector<DirectoryEntry>& out) {
    DIR* handle = open_stream_at(folder);
    if (handle == nullptr) return errno;
    return read_sorted(handle, out, [](int fd, DirectoryEntry& entry) {
        struct stat info {};
        if (::fstatat(fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.is_dir = S_ISDIR(info.st_mode);
            entry.is_link = S_ISLNK(info.st_mode);
            entry.filetime = to_filetime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        }
    });
}

bool folder_identity(const std::string& os_path, FolderIdentity& out) {
    struct stat info {};
    if (::stat(os_path.empty() ? "." : os_path.c_str(), &info) != 0) return false;
    out.device = static_cast<uint64_t>(info.st_dev);
    out.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool name_cannot_exist(const std::string& name) { return name.size() > NAME_MAX; }

bool make_directory(const std::string& os_path) { return ::mkdir(os_path.c_str(), 0777) == 0; }

Descriptor open_folder_without_link(const std::string& os_path) {
    return Descriptor(::open(os_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool remove_directory(const std::string& os_path) { return ::rmdir(os_path.c_str()) == 0; }

bool remove_file(const std::string& os_path) {
    struct stat info {};
    // Only non-folders: unlink must never be asked to take a folder away.
    if (::lstat(os_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::unlink(os_path.c_str()) == 0;
}

bool is_symbolic_link(const std::string& os_path) {
    struct stat info {};
    return !os_path.empty() && ::lstat(os_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool rename_file(const std::string& os_from, const std::string& os_to) {
    struct stat info {};
    if (::lstat(os_from.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::rename(os_from.c_str(), os_to.c_str()) == 0;
}

namespace {

// Looks through an open folder stream and closes it.
int find_folded_in(DIR* handle, const std::string& name, std::string& found) {
    const std::string wanted = fold_ascii(name);
    bool have = false;
    std::string best;
    errno = 0;
    while (dirent* item = ::readdir(handle)) {
        note_entries_read(1);
        const std::string candidate = item->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (candidate == name) {
            best = candidate;
            have = true;
            break;
        }
        if (fold_ascii(candidate) == wanted && (!have || candidate < best)) {
            best = candidate;
            have = true;
        }
        errno = 0;
    }
    const int error = have ? 0 : errno;
    ::closedir(handle);
    if (error != 0) return error;
    if (!have) return ENOENT;
    found = best;
    return 0;
}

}  // namespace

struct FoldedListingScope::Listings {
    // The names of a folder are indexed by 32-bit offsets.
    explicit Listings(uint64_t limit_) : limit(std::min<uint64_t>(limit_, UINT32_MAX)) {}

    // A folder's names, held compactly: one text of every name one after another, and an index sorted by the hash
    // of the folded name and then by the name's bytes, so that every spelling of a name lies together, the
    // smallest first.
    struct Folder {
        struct Entry {
            uint64_t folded_hash = 0;
            uint32_t offset = 0;
            uint32_t length = 0;
        };
        timespec modified{};
        timespec changed{};
        std::string names;
        std::vector<Entry> entries;
        uint64_t last_use = 0;
        bool complete = true;  // false when the names outgrew the limit while being read, and were dropped

        std::string_view name(const Entry& entry) const {
            return std::string_view(names).substr(entry.offset, entry.length);
        }
        // What the folder takes, as charged against the limit.
        uint64_t bytes() const { return names.size() + entries.size() * sizeof(Entry) + 256; }
    };
    std::map<FolderIdentity, Folder> folders;
    uint64_t held = 0;
    uint64_t limit;
    uint64_t uses = 0;
};

namespace {

thread_local FoldedListingScope::Listings* active_listings = nullptr;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

uint64_t folded_hash(const std::string& folded) { return std::hash<std::string_view>{}(folded); }

// The spelling of a name that a look-up takes: the name itself, else the first in byte order of those that fold
// alike. Fed every entry of a folder in any order.
class SpellingChoice {
public:
    explicit SpellingChoice(const std::string& name) : name_(name), folded_(fold_ascii(name)) {}

    void offer(std::string_view candidate, const std::string& folded_candidate) {
        if (exact_) return;
        if (candidate == name_) {
            exact_ = have_ = true;
            best_ = candidate;
        } else if (folded_candidate == folded_ && (!have_ || candidate < best_)) {
            have_ = true;
            best_ = candidate;
        }
    }
    const std::string& folded() const { return folded_; }
    bool found(std::string& out) const {
        if (have_) out = best_;
        return have_;
    }

private:
    const std::string& name_;
    std::string folded_;
    bool have_ = false;
    bool exact_ = false;
    std::string best_;
};

// Reads an open folder stream to its end and closes it, keeping its names while they take no more than `limit`
// and choosing the spelling for the name looked up on the way: a folder too large to keep costs one reading.
int read_spellings(DIR* handle, FoldedListingScope::Listings::Folder& out, uint64_t limit, SpellingChoice& choice) {
    errno = 0;
    while (dirent* item = ::readdir(handle)) {
        note_entries_read(1);
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            const std::string folded = fold_ascii(std::string(name));
            choice.offer(name, folded);
            if (out.complete) {
                out.entries.push_back({folded_hash(folded), uint32_t(out.names.size()), uint32_t(name.size())});
                out.names.append(name);
                if (out.bytes() > limit) {
                    out.complete = false;
                    std::string().swap(out.names);
                    std::vector<FoldedListingScope::Listings::Folder::Entry>().swap(out.entries);
                }
            }
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(handle);
    if (error == 0 && out.complete) {
        using Entry = FoldedListingScope::Listings::Folder::Entry;
        std::sort(out.entries.begin(), out.entries.end(), [&out](const Entry& a, const Entry& b) {
            return a.folded_hash != b.folded_hash ? a.folded_hash < b.folded_hash : out.name(a) < out.name(b);
        });
        out.names.shrink_to_fit();
        out.entries.shrink_to_fit();
    }
    return error;
}

int pick_spelling(const FoldedListingScope::Listings::Folder& folder, const std::string& name, std::string& found) {
    using Entry = FoldedListingScope::Listings::Folder::Entry;
    SpellingChoice choice(name);
    const uint64_t hash = folded_hash(choice.folded());
    auto at = std::lower_bound(folder.entries.begin(), folder.entries.end(), hash,
                               [](const Entry& entry, uint64_t value) { return entry.folded_hash < value; });
    for (; at != folder.entries.end() && at->folded_hash == hash; ++at) {
        const std::string_view candidate = folder.name(*at);
        choice.offer(candidate, fold_ascii(std::string(candidate)));
    }
    return choice.found(found) ? 0 : ENOENT;
}

}  // namespace

FoldedListingScope::FoldedListingScope(uint64_t held_limit) {
    if (active_listings != nullptr) return;
    owned_ = new Listings(held_limit);
    active_listings = owned_;
}

FoldedListingScope::~FoldedListingScope() {
    if (owned_ == nullptr) return;
    active_listings = nullptr;
    delete owned_;
}

uint64_t FoldedListingScope::held_bytes() { return active_listings == nullptr ? 0 : active_listings->held; }

int find_entry_folded_at(int folder, const std::string& name, std::string& found) {
    FoldedListingScope::Listings* listings = active_listings;
    if (listings == nullptr) {
        DIR* handle = open_stream_at(folder);
        if (handle == nullptr) return errno;
        return find_folded_in(handle, name, found);
    }
    // The times are taken before the reading, so that a change made during it shows at the next look-up.
    struct stat info {};
    if (::fstat(folder, &info) != 0) return errno;
    const FolderIdentity identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    auto known = listings->folders.find(identity);
    if (known != listings->folders.end() &&
        (!same_time(known->second.modified, info.st_mtim) || !same_time(known->second.changed, info.st_ctim))) {
        listings->held -= known->second.bytes();
        listings->folders.erase(known);
        known = listings->folders.end();
    }
    if (known != listings->folders.end()) {
        known->second.last_use = ++listings->uses;
        return pick_spelling(known->second, name, found);
    }
    FoldedListingScope::Listings::Folder read;
    read.modified = info.st_mtim;
    read.changed = info.st_ctim;
    DIR* handle = open_stream_at(folder);
    if (handle == nullptr) return errno;
    SpellingChoice choice(name);
    if (const int error = read_spellings(handle, read, listings->limit, choice); error != 0) return error;
    const int answer = choice.found(found) ? 0 : ENOENT;
    if (!read.complete) return answer;
    // The folders used longest ago make room for it.
    while (!listings->folders.empty() && listings->held + read.bytes() > listings->limit) {
        auto oldest = listings->folders.begin();
        for (auto at = listings->folders.begin(); at != listings->folders.end(); ++at) {
            if (at->second.last_use < oldest->second.last_use) oldest = at;
        }
        listings->held -= oldest->second.bytes();
        listings->folders.erase(oldest);
    }
    read.last_use = ++listings->uses;
    listings->held += read.bytes();
    listings->folders.emplace(identity, std::move(read));
    return answer;
}

namespace {

// Opens a folder to walk from, reaching nothing of what is in it by itself.
Descriptor open_walk_folder(int folder, const char* name) {
    note_query(std::strlen(name));
    return Descriptor(::openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

EntryStatus stat_at(int folder, const std::string& name) {
    note_query(name.size());
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, 0) == 0) return status_from(info);
    return status_of_failed_stat(errno);
}

}  // namespace

Resolved resolve_path(const std::string& base, const std::vector<std::string>& components) {
    Resolved result;
    if (components.empty()) {
        result.os_path = base;
        result.entry = stat_path(base);
        switch (result.entry.kind) {
            case EntryKind::missing: result.status = ResolveStatus::missing_parent; break;
            case EntryKind::error:
                result.status = ResolveStatus::error;
                result.error = result.entry.error;
                break;
            default: result.status = ResolveStatus::found; break;
        }
        return result;
    }
    // One text grows by each component found; the system is handed each component alone, from the descriptor of
    // the folder before it, so nothing before a component is walked or copied again for it.
    std::string path = base;
    auto append = [&path](const std::string& name) {
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path.append(name);
    };
    // On an early end, the path names the rest of the components as asked, below what was found.
    auto finish = [&](ResolveStatus status, size_t from, int error = 0) {
        for (size_t i = from; i < components.size(); ++i) append(components[i]);
        result.status = status;
        result.error = error;
        result.os_path = path;
        return result;
    };
    Descriptor folder = open_walk_folder(AT_FDCWD, base.empty() ? "." : base.c_str());
    if (!folder.is_open()) {
        if (errno != ENOENT && errno != ENOTDIR) return finish(ResolveStatus::error, 0, errno);
        return finish(components.size() == 1 ? ResolveStatus::missing_leaf : ResolveStatus::missing_parent, 0);
    }
    for (size_t index = 0; index < components.size(); ++index) {
        const std::string& component = components[index];
        const bool last = index + 1 == components.size();
        const size_t before = path.size();
        append(component);
        if (name_cannot_exist(component)) {
            return finish(last ? ResolveStatus::missing_leaf : ResolveStatus::missing_parent, index + 1);
        }
        if (path.size() >= PATH_MAX) return finish(ResolveStatus::error, index + 1, ENAMETOOLONG);
        // The exact name first; when it is missing, the first spelling in the folder that folds to the same.
        const bool foldable = component != "." && component != "..";
        auto spelled = [&](std::string& real) {
            const int error = find_entry_folded_at(folder.get(), component, real);
            if (error == 0) {
                path.resize(before);
                append(real);
            }
            return error;
        };
        if (!last) {
            // A folder on the way is entered at once: opening it says as much as a look at it would.
            Descriptor next = open_walk_folder(folder.get(), component.c_str());
            int error = next.is_open() ? 0 : errno;
            if (error == ENOENT && foldable) {
                std::string real;
                const int search = spelled(real);
                if (search == 0) {
                    next = open_walk_folder(folder.get(), real.c_str());
                    error = next.is_open() ? 0 : errno;
                } else if (search != ENOTDIR) {
                    error = search;
                }
            }
            // Missing, or a file where a folder should be.
            if (error == ENOENT || error == ENOTDIR) return finish(ResolveStatus::missing_parent, index + 1);
            if (error != 0) return finish(ResolveStatus::error, index + 1, error);
            folder = std::move(next);
            continue;
        }
        EntryStatus status = stat_at(folder.get(), component);
        if (status.kind == EntryKind::missing && foldable) {
            std::string real;
            const int search = spelled(real);
            if (search == 0) {
                status = stat_at(folder.get(), real);
            } else if (search != ENOENT && search != ENOTDIR) {
                return finish(ResolveStatus::error, index + 1, search);
            }
        }
        switch (status.kind) {
            case EntryKind::error: return finish(ResolveStatus::error, index + 1, status.error);
            case EntryKind::missing: return finish(ResolveStatus::missing_leaf, index + 1);
            default: break;
        }
        result.status = ResolveStatus::found;
        result.os_path = std::move(path);
        result.entry = status;
    }
    return result;
}

}  // namespace kst::platform
