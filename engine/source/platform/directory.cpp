#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

struct timespec from_filetime(uint64_t filetime) {
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(static_cast<int64_t>(filetime / 10000000ull) - seconds_from_1601_to_1970);
    time.tv_nsec = static_cast<long>(filetime % 10000000ull) * 100;
    return time;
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

struct CloseStream {
    void operator()(DIR* stream) const { ::closedir(stream); }
};
// An open folder stream, closed when its owner goes: also when memory runs out while it is read.
using FolderStream = std::unique_ptr<DIR, CloseStream>;

// Reads an open folder stream and closes it; `describe` fills an entry from the folder's descriptor and a name,
// for the names that `keep` accepts.
template <class Describe, class Keep = bool (*)(const std::string&)>
int read_sorted(FolderStream handle, std::vector<DirectoryEntry>& out, Describe&& describe,
                Keep keep = keep_every_name) {
    struct Sorted {
        std::string folded;
        DirectoryEntry entry;
    };
    std::vector<Sorted> entries;
    errno = 0;
    while (dirent* item = ::readdir(handle.get())) {
        note_entries_read(1);
        const std::string name = item->d_name;
        if (name == "." || name == ".." || !keep(name)) continue;
        DirectoryEntry entry;
        entry.name = name;
        describe(::dirfd(handle.get()), entry);
        entries.push_back({fold_ascii(name), std::move(entry)});
        errno = 0;
    }
    const int error = errno;
    handle.reset();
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
    if (::lstat(full.c_str(), &info) != 0) {
        entry.error = status_of_failed_stat(errno).error;
        return;
    }
    entry.is_link = S_ISLNK(info.st_mode);
    if (entry.is_link) {
        struct stat followed {};
        if (::stat(full.c_str(), &followed) == 0) {
            info = followed;
        } else {
            const EntryStatus status = status_of_failed_stat(errno);
            entry.error = status.error;
            entry.leads_nowhere = status.kind == EntryKind::missing;
        }
    }
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.filetime = to_filetime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// A stream over an open folder, which stays open for its owner.
FolderStream open_stream_at(int folder) {
    note_query(1);
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FolderStream handle(::fdopendir(fd));
    if (handle == nullptr) ::close(fd);
    return handle;
}

}  // namespace

int list_directory(const std::string& os_dir, std::vector<DirectoryEntry>& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    note_query(dir.size());
    FolderStream handle(::opendir(dir.c_str()));
    if (handle == nullptr) return errno;
    return read_sorted(std::move(handle), out, [&](int, DirectoryEntry& entry) { describe_followed(dir, entry); });
}

int list_directory_named(const std::string& os_dir, const std::string& name, std::vector<DirectoryEntry>& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    note_query(dir.size());
    FolderStream handle(::opendir(dir.c_str()));
    if (handle == nullptr) return errno;
    const std::string wanted = fold_ascii(name);
    return read_sorted(
        std::move(handle), out, [&](int, DirectoryEntry& entry) { describe_followed(dir, entry); },
        [&](const std::string& entry_name) { return fold_ascii(entry_name) == wanted; });
}

int describe_entry(const std::string& os_dir, const std::string& name, DirectoryEntry& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    note_query(dir.size() + name.size());
    struct stat info {};
    if (::lstat(join(dir, name).c_str(), &info) != 0) return errno == ENOTDIR ? ENOENT : errno;
    out = DirectoryEntry();
    out.name = name;
    describe_followed(dir, out);
    return 0;
}

bool real_path(const std::string& os_path, std::string& out) {
    // Owned at once: the copy into `out` may find no memory.
    const std::unique_ptr<char, decltype(&::free)> found(::realpath(os_path.empty() ? "." : os_path.c_str(), nullptr),
                                                         &::free);
    if (found == nullptr) return false;
    out = found.get();
    return true;
}

int list_directory_at(int folder, std::vector<DirectoryEntry>& out) {
    FolderStream handle = open_stream_at(folder);
    if (handle == nullptr) return errno;
    return read_sorted(std::move(handle), out, [](int fd, DirectoryEntry& entry) {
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

int folder_search_refusal(const std::string& os_dir) {
    const std::string inside = (os_dir.empty() ? std::string(".") : os_dir) + "/.";
    return stat_path(inside).error;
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

bool link_loops_at(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, 0) != 0 && errno == ELOOP;
}

bool rename_file(const std::string& os_from, const std::string& os_to) {
    struct stat info {};
    if (::lstat(os_from.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::rename(os_from.c_str(), os_to.c_str()) == 0;
}

namespace {

// Looks through an open folder stream and closes it.
int find_folded_in(FolderStream handle, const std::string& name, std::string& found) {
    const std::string wanted = fold_ascii(name);
    bool have = false;
    std::string best;
    errno = 0;
    while (dirent* item = ::readdir(handle.get())) {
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
    handle.reset();
    if (error != 0) return error;
    if (!have) return ENOENT;
    found = best;
    return 0;
}

}  // namespace

namespace {

// Who the calling process is, for the inotify instances that a copy of the process would share: a number kept in
// memory that the system clears in every copy made by fork or clone (MADV_WIPEONFORK), so that no copy carries it
// over, whatever its process id (a child that a pid namespace's first process makes in a new namespace is pid 1 as
// well). A copy takes a number above every number of the process it was copied from. Where the system cannot
// clear the memory, the process id with the identity of its pid namespace, read at each call.
uint64_t process_identity() {
    static uint64_t* const cleared_in_copies = []() -> uint64_t* {
        const std::size_t size = std::size_t(::sysconf(_SC_PAGESIZE));
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        if (::madvise(memory, size, MADV_WIPEONFORK) != 0) {
            ::munmap(memory, size);
            return nullptr;
        }
        return static_cast<uint64_t*>(memory);
    }();
    static std::atomic<uint64_t> numbers_taken{0};
    if (cleared_in_copies == nullptr) {
        // Process ids stay below 2^22 and namespace inode numbers below 2^41.
        struct stat space {};
        const uint64_t space_number = ::stat("/proc/self/ns/pid", &space) == 0 ? uint64_t(space.st_ino) : 0;
        return uint64_t(1) << 63 | (space_number & ((uint64_t(1) << 41) - 1)) << 22 | uint64_t(::getpid());
    }
    std::atomic_ref<uint64_t> identity(*cleared_in_copies);
    uint64_t number = identity.load(std::memory_order_acquire);
    if (number != 0) return number;
    const uint64_t fresh = numbers_taken.fetch_add(1) + 1;
    return identity.compare_exchange_strong(number, fresh) ? fresh : number;
}

}  // namespace

struct FoldedListingScope::Listings {
    explicit Listings(uint64_t limit_) : limit(std::min<uint64_t>(limit_, UINT32_MAX)), owner(process_identity()) {
        // Told of every name made or taken away in a folder held, a folder that changes is not read again.
        changes = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }

    // A process forked while a scope is open, by whatever call, shares its inotify instance: reading it would take
    // the parent's changes, dropping a folder would take its watch away. So the child drops what it holds untouched
    // and makes an instance of its own.
    void own(uint64_t self) {
        if (owner == self) return;
        owner = self;
        folders.clear();
        watched.clear();
        held = 0;
        changes = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }

    // A folder's names, held compactly: an index sorted by the hash of the folded name and then by the name's
    // bytes, so that every spelling of a name lies together, the smallest first. Each entry places its name in
    // one text of every name one after another; a folder whose names do not fit beside the index keeps, in place
    // of each name, where the name lies in the folder's stream, and a look-up reads back only the entries it
    // needs. A folder whose index alone does not fit is refused.
    struct Folder {
        struct Entry {
            uint64_t folded_hash = 0;
            uint64_t place = 0;     // offset << 32 | length in `names`
            uint64_t position = 0;  // where the name lies in the folder's stream
        };
        enum class Form {
            names,
            positions,
            too_large
        };
        timespec modified{};
        timespec changed{};
        int watch = -1;  // told of its changes when not negative; else its times tell
        // Changes were told since its times were last taken. Times that change with nothing told show a change
        // the system does not tell of (one made through a network file system), and the folder is read again.
        bool told = false;
        bool positions_known = true;  // false once names told of were merged into the index
        Form form = Form::names;
        std::string names;
        std::vector<Entry> entries;
        // Names made and taken away since the reading.
        std::unordered_multimap<uint64_t, std::string> added;
        std::unordered_set<std::string> removed;
        uint64_t change_bytes = 0;
        uint64_t last_use = 0;

        std::string_view name(const Entry& entry) const {
            return std::string_view(names).substr(entry.place >> 32, entry.place & UINT32_MAX);
        }
        uint64_t index_bytes() const { return names.size() + entries.size() * sizeof(Entry) + 256; }
        // What the folder takes, as charged against the limit.
        uint64_t bytes() const { return index_bytes() + change_bytes; }
    };
    std::map<FolderIdentity, Folder> folders;
    std::unordered_map<int, FolderIdentity> watched;
    Descriptor changes;
    uint64_t held = 0;
    uint64_t limit;
    uint64_t uses = 0;
    uint64_t owner;  // the process that made `changes`, by process_identity()
    // What a name made or taken away takes beside its bytes, in the containers that hold it.
    static constexpr uint64_t change_item_bytes = 64;

    void drop(std::map<FolderIdentity, Folder>::iterator at) {
        if (at->second.watch >= 0) {
            watched.erase(at->second.watch);
            ::inotify_rm_watch(changes.get(), at->second.watch);
        }
        held -= at->second.bytes();
        folders.erase(at);
    }

    void note_change(Folder& folder, uint32_t mask, const std::string& name) {
        const uint64_t hash = std::hash<std::string_view>{}(fold_ascii(name));
        auto [from, to] = folder.added.equal_range(hash);
        auto same = std::find_if(from, to, [&](const auto& item) { return item.second == name; });
        const uint64_t before = folder.bytes();
        folder.told = true;
        const uint64_t item_bytes = change_item_bytes + name.size();
        if (mask & (IN_CREATE | IN_MOVED_TO)) {
            if (folder.removed.erase(name) != 0) folder.change_bytes -= item_bytes;
            if (same == to) {
                folder.added.emplace(hash, name);
                folder.change_bytes += item_bytes;
            }
        } else {
            if (same != to) {
                folder.added.erase(same);
                folder.change_bytes -= item_bytes;
            }
            if (folder.removed.insert(name).second) folder.change_bytes += item_bytes;
        }
        held = held - before + folder.bytes();
    }

    // Makes the names made and taken away part of the index: the work of going over the index once, for changes
    // that outgrew it.
    void merge_changes(Folder& folder) {
        const uint64_t before = folder.bytes();
        Folder merged;
        auto add = [&](uint64_t hash, std::string_view name) {
            merged.entries.push_back({hash, uint64_t(merged.names.size()) << 32 | name.size()});
            merged.names.append(name);
        };
        for (const Folder::Entry& entry : folder.entries) {
            if (folder.removed.count(std::string(folder.name(entry))) == 0) add(entry.folded_hash, folder.name(entry));
        }
        for (const auto& [hash, name] : folder.added) add(hash, name);
        std::sort(
            merged.entries.begin(), merged.entries.end(), [&merged](const Folder::Entry& a, const Folder::Entry& b) {
                return a.folded_hash != b.folded_hash ? a.folded_hash < b.folded_hash : merged.name(a) < merged.name(b);
            });
        folder.names = std::move(merged.names);
        folder.entries = std::move(merged.entries);
        folder.added.clear();
        folder.removed.clear();
        folder.change_bytes = 0;
        folder.positions_known = false;
        held = held - before + folder.bytes();
    }

    // Takes in what the system told of the folders held: names made and taken away are noted, a folder whose
    // changes outgrow its index, or of which something may have been missed, is dropped and read again when next
    // looked up.
    void take_changes() {
        if (!changes.is_open() || watched.empty()) return;
        take_queued_changes(changes.get(), [this](const inotify_event& event) {
            if (event.mask & IN_Q_OVERFLOW) {
                while (!folders.empty()) drop(folders.begin());
                return;
            }
            auto known = watched.find(event.wd);
            if (known == watched.end()) return;
            auto folder = folders.find(known->second);
            if (event.mask & IN_IGNORED) {
                watched.erase(known);
                if (folder != folders.end()) {
                    folder->second.watch = -1;
                    drop(folder);
                }
                return;
            }
            if (folder == folders.end() || event.len == 0) return;
            if (folder->second.form == Folder::Form::too_large) {
                drop(folder);
                return;
            }
            Folder& changed = folder->second;
            note_change(changed, event.mask, event.name);
            if (changed.change_bytes > changed.index_bytes() && changed.form == Folder::Form::names) {
                merge_changes(changed);
            }
            if (changed.change_bytes > changed.index_bytes() || held > limit) drop(folder);
        });
    }
};

namespace {

thread_local FoldedListingScope::Listings* active_listings = nullptr;

using Folder = FoldedListingScope::Listings::Folder;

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

// Reads an open folder stream to its end and closes it, choosing the spelling for the name looked up on the way.
// It keeps the folder's names while they fit within `limit`, else where each name lies in the stream while that
// fits: a folder too large to keep costs one reading.
int read_spellings(FolderStream handle, Folder& out, uint64_t limit, SpellingChoice& choice) {
    std::vector<uint32_t> offsets;  // of each name in `out.names`, while names are kept
    auto held = [&] { return out.names.size() + out.entries.size() * sizeof(Folder::Entry) + offsets.size() * 4; };
    errno = 0;
    for (long position = ::telldir(handle.get()); dirent* item = ::readdir(handle.get());
         position = ::telldir(handle.get())) {
        note_entries_read(1);
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            const std::string folded = fold_ascii(std::string(name));
            choice.offer(name, folded);
            if (out.form != Folder::Form::too_large) {
                out.entries.push_back({folded_hash(folded), 0, uint64_t(position)});
                if (out.form == Folder::Form::names) {
                    offsets.push_back(uint32_t(out.names.size()));
                    out.names.append(name);
                }
                if (out.form == Folder::Form::names && held() + 256 > limit) {
                    out.form = Folder::Form::positions;
                    std::string().swap(out.names);
                    std::vector<uint32_t>().swap(offsets);
                }
                if (held() + 256 > limit) {
                    out.form = Folder::Form::too_large;
                    std::vector<Folder::Entry>().swap(out.entries);
                }
            }
        }
        errno = 0;
    }
    const int error = errno;
    handle.reset();
    if (error != 0) return error;
    if (out.form == Folder::Form::names) {
        for (size_t i = 0; i < out.entries.size(); ++i) {
            const uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : out.names.size();
            out.entries[i].place = uint64_t(offsets[i]) << 32 | (end - offsets[i]);
        }
    }
    if (out.form != Folder::Form::too_large) {
        std::sort(out.entries.begin(), out.entries.end(), [&out](const Folder::Entry& a, const Folder::Entry& b) {
            if (a.folded_hash != b.folded_hash) return a.folded_hash < b.folded_hash;
            return out.form == Folder::Form::names ? out.name(a) < out.name(b) : a.position < b.position;
        });
    }
    out.names.shrink_to_fit();
    out.entries.shrink_to_fit();
    return 0;
}

// Keeps of a folder read by its names only where each name lies.
void forget_names(Folder& folder) {
    folder.form = Folder::Form::positions;
    std::string().swap(folder.names);
    std::sort(folder.entries.begin(), folder.entries.end(), [](const Folder::Entry& a, const Folder::Entry& b) {
        return a.folded_hash != b.folded_hash ? a.folded_hash < b.folded_hash : a.position < b.position;
    });
}

// Reads back the name at a position of a folder's stream; false when the stream no longer has one there.
bool read_name_at(int folder, uint64_t position, std::string& name) {
    const FolderStream handle = open_stream_at(folder);
    if (handle == nullptr) return false;
    ::seekdir(handle.get(), long(position));
    const dirent* item = ::readdir(handle.get());
    if (item == nullptr) return false;
    note_entries_read(1);
    name = item->d_name;
    return true;
}

// Finds the spelling in what is held of a folder; false when the folder's stream no longer matches what was held
// (the folder is then to be read again).
bool pick_spelling(int handle, const Folder& folder, const std::string& name, int& answer, std::string& found) {
    SpellingChoice choice(name);
    const uint64_t hash = folded_hash(choice.folded());
    auto at = std::lower_bound(folder.entries.begin(), folder.entries.end(), hash,
                               [](const Folder::Entry& entry, uint64_t value) { return entry.folded_hash < value; });
    for (; at != folder.entries.end() && at->folded_hash == hash; ++at) {
        std::string read;
        std::string_view candidate;
        if (folder.form == Folder::Form::names) {
            candidate = folder.name(*at);
        } else {
            if (!read_name_at(handle, at->position, read) || folded_hash(fold_ascii(read)) != hash) return false;
            candidate = read;
        }
        if (folder.removed.count(std::string(candidate)) == 0)
            choice.offer(candidate, fold_ascii(std::string(candidate)));
    }
    auto [from, to] = folder.added.equal_range(hash);
    for (; from != to; ++from) choice.offer(from->second, fold_ascii(from->second));
    answer = choice.found(found) ? 0 : ENOENT;
    return true;
}

// Asks to be told of the changes of a folder; -1 when the system does not tell.
int watch_folder(FoldedListingScope::Listings& listings, int folder) {
    if (!listings.changes.is_open()) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(folder);
    return ::inotify_add_watch(listings.changes.get(), path.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
}

thread_local KeptFoldedListings::Folders* active_kept = nullptr;

// The hash of a folded name, as the listings index it, without allocating: a name longer than a folder entry can
// be has none (false).
bool folded_hash_of(std::string_view name, uint64_t& hash) {
    char folded[NAME_MAX + 1];
    if (name.size() > NAME_MAX) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        folded[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    hash = std::hash<std::string_view>{}(std::string_view(folded, name.size()));
    return true;
}

}  // namespace

// Every operation is free of allocation and of failure: what is held is made once, with the object.
struct KeptFoldedListings::Folders {
    struct Kept {
        FolderIdentity identity{};
        timespec modified{};
        timespec changed{};
        int watch = -1;  // a slot without a watch is free
        bool told = false;
        uint32_t begin = 0;  // of its hashes in `pool`, sorted
        uint32_t count = 0;
        uint32_t capacity = 0;  // room for names made later
        uint64_t last_use = 0;
    };
    Kept kept[kept_folders];
    uint64_t pool[kept_hashes];
    Descriptor changes;
    uint64_t owner = 0;  // the process that made `changes`, by process_identity()
    uint64_t uses = 0;

    // A process forked from the owner, by whatever call and also inside a scope, shares its instance: reading it
    // would take the owner's changes, forgetting would take its watches away. So the copy drops what it holds
    // untouched, and keeps nothing until a scope of its own opens an instance.
    void own(uint64_t self) {
        if (!changes.is_open() || owner == self) return;
        for (Kept& folder : kept) folder = Kept{};
        changes = Descriptor();
    }

    // Tried again by each scope while there is none, so that instances refused for a moment are not missed for
    // the object's life.
    void open_changes() {
        const uint64_t self = process_identity();
        own(self);
        if (!changes.is_open()) {
            changes = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            owner = self;
        }
    }

    void forget(Kept& folder) {
        if (folder.watch >= 0) ::inotify_rm_watch(changes.get(), folder.watch);
        folder = Kept{};
    }

    Kept* find(const FolderIdentity& identity) {
        for (Kept& folder : kept) {
            if (folder.watch >= 0 && folder.identity.device == identity.device &&
                folder.identity.inode == identity.inode) {
                return &folder;
            }
        }
        return nullptr;
    }

    void add(Kept& folder, uint64_t hash) {
        if (folder.count == folder.capacity) {
            forget(folder);
            return;
        }
        uint64_t* const first = pool + folder.begin;
        uint64_t* const at = std::lower_bound(first, first + folder.count, hash);
        std::memmove(at + 1, at, size_t(first + folder.count - at) * sizeof(uint64_t));
        *at = hash;
        ++folder.count;
    }

    // Names made are added; names taken away are left, so that the hashes held are never fewer than the names.
    void take_changes() {
        if (!changes.is_open()) return;
        take_queued_changes(changes.get(), [this](const inotify_event& event) {
            if (event.mask & IN_Q_OVERFLOW) {
                for (Kept& folder : kept) forget(folder);
                return;
            }
            Kept* folder = nullptr;
            for (Kept& candidate : kept) {
                if (candidate.watch >= 0 && candidate.watch == event.wd) folder = &candidate;
            }
            if (folder == nullptr) return;
            if (event.mask & IN_IGNORED) {
                *folder = Kept{};  // the system took the watch away
                return;
            }
            folder->told = true;
            uint64_t hash = 0;
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                if (event.len == 0 || !folded_hash_of(event.name, hash)) {
                    forget(*folder);
                } else {
                    add(*folder, hash);
                }
            }
        });
    }

    // True when no name of the folder folds to the hash, as far as what is kept says.
    bool known_missing(const FolderIdentity& identity, const struct stat& info, uint64_t hash) {
        Kept* folder = find(identity);
        if (folder == nullptr || folder->capacity == 0) return false;
        if (!same_time(folder->modified, info.st_mtim) || !same_time(folder->changed, info.st_ctim)) {
            if (!folder->told) {
                forget(*folder);
                return false;
            }
            folder->modified = info.st_mtim;
            folder->changed = info.st_ctim;
            folder->told = false;
        }
        folder->last_use = ++uses;
        const uint64_t* const first = pool + folder->begin;
        return !std::binary_search(first, first + folder->count, hash);
    }

    // Watches a folder about to be read, in the place of the one used longest ago when every place is taken; null
    // when it cannot be watched. `info` holds its times before the reading.
    Kept* watch(int handle, const FolderIdentity& identity, const struct stat& info) {
        if (!changes.is_open()) return nullptr;
        Kept* folder = find(identity);
        if (folder == nullptr) {
            for (Kept& candidate : kept) {
                if (folder == nullptr || candidate.watch < 0 ||
                    (folder->watch >= 0 && candidate.last_use < folder->last_use)) {
                    folder = &candidate;
                }
            }
            forget(*folder);
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
            folder->watch = ::inotify_add_watch(changes.get(), path,
                                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
            if (folder->watch < 0) {
                *folder = Kept{};
                return nullptr;
            }
        }
        const int watch = folder->watch;
        *folder = Kept{identity, info.st_mtim, info.st_ctim, watch, false, 0, 0, 0, ++uses};
        return folder;
    }

    // Keeps the hashes of a folder read (sorted), with room for as many names made again and half, when room is
    // left in the pool after the other folders are moved together; else the folder is forgotten.
    void fill(Kept& folder, const std::vector<FoldedListingScope::Listings::Folder::Entry>& entries) {
        const uint64_t room = uint64_t(entries.size()) + entries.size() / 2 + 16;
        uint32_t end = 0;
        for (;;) {
            Kept* next = nullptr;
            for (Kept& other : kept) {
                if (&other != &folder && other.capacity != 0 && other.begin >= end &&
                    (next == nullptr || other.begin < next->begin)) {
                    next = &other;
                }
            }
            if (next == nullptr) break;
            if (next->begin != end) {
                std::memmove(pool + end, pool + next->begin, size_t(next->count) * sizeof(uint64_t));
                next->begin = end;
            }
            end += next->capacity;
        }
        if (room > kept_hashes - end) {
            forget(folder);
            return;
        }
        folder.begin = end;
        folder.capacity = uint32_t(room);
        folder.count = uint32_t(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) pool[end + i] = entries[i].folded_hash;
        std::sort(pool + end, pool + end + folder.count);
    }
};

FoldedListingScope::FoldedListingScope(uint64_t held_limit) {
    if (active_listings != nullptr) return;
    owned_ = new Listings(held_limit);
    active_listings = owned_;
}

FoldedListingScope::FoldedListingScope(KeptFoldedListings* kept) : FoldedListingScope(max_held_bytes) {
    if (owned_ == nullptr || kept == nullptr || kept->in_use_.exchange(true)) return;
    kept_ = kept;
    kept->folders_->open_changes();
    active_kept = kept->folders_;
}

FoldedListingScope::~FoldedListingScope() {
    if (kept_ != nullptr) {
        active_kept = nullptr;
        kept_->in_use_ = false;
    }
    if (owned_ == nullptr) return;
    active_listings = nullptr;
    delete owned_;
}

KeptFoldedListings::KeptFoldedListings() : folders_(new Folders) {}

KeptFoldedListings::~KeptFoldedListings() { delete folders_; }

uint64_t FoldedListingScope::held_bytes() { return active_listings == nullptr ? 0 : active_listings->held; }

namespace {

thread_local const KnownFolderNames* active_known = nullptr;

}  // namespace

KnownFolderNamesScope::KnownFolderNamesScope(const KnownFolderNames& known) : outer_(active_known) {
    active_known = &known;
}

KnownFolderNamesScope::~KnownFolderNamesScope() { active_known = outer_; }

namespace {

// Whether the owner of the thread's known names holds no spelling of the name in the open folder.
bool known_missing(int folder, const std::string& name) {
    if (active_known == nullptr) return false;
    struct stat info {};
    return ::fstat(folder, &info) == 0 &&
           active_known->holds_no_spelling({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)},
                                           fold_ascii(name));
}

}  // namespace

int find_entry_folded_at(int folder, const std::string& name, std::string& found) {
    FoldedListingScope::Listings* listings = active_listings;
    if (listings == nullptr) {
        FolderStream handle = open_stream_at(folder);
        if (handle == nullptr) return errno;
        return find_folded_in(std::move(handle), name, found);
    }
    // The times are taken before the reading, so that a change made during it shows at the next look-up, and before
    // the changes told are taken in, so that a change told matches the times it made.
    struct stat info {};
    if (::fstat(folder, &info) != 0) return errno;
    // Checked at every look-up that trusts what is held, as a child may be made inside a scope by any call.
    const uint64_t self = process_identity();
    listings->own(self);
    listings->take_changes();
    const FolderIdentity identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    auto known = listings->folders.find(identity);
    if (known != listings->folders.end() &&
        (!same_time(known->second.modified, info.st_mtim) || !same_time(known->second.changed, info.st_ctim))) {
        if (known->second.watch >= 0 && known->second.told) {
            known->second.modified = info.st_mtim;
            known->second.changed = info.st_ctim;
            known->second.told = false;
        } else {
            listings->drop(known);
            known = listings->folders.end();
        }
    }
    if (known != listings->folders.end()) {
        known->second.last_use = ++listings->uses;
        if (known->second.form == Folder::Form::too_large) return EFBIG;
        int answer = 0;
        if (pick_spelling(folder, known->second, name, answer, found)) return answer;
        listings->drop(known);
    }
    // What earlier scopes kept of the folder may tell that the name is missing without reading it.
    KeptFoldedListings::Folders* const kept = active_kept;
    if (kept != nullptr) {
        kept->own(self);
        kept->take_changes();
        uint64_t hash = 0;
        if (folded_hash_of(name, hash) && kept->known_missing(identity, info, hash)) return ENOENT;
    }
    Folder read;
    read.modified = info.st_mtim;
    read.changed = info.st_ctim;
    // Watched before the reading, so that a change made during it is told.
    read.watch = watch_folder(*listings, folder);
    KeptFoldedListings::Folders::Kept* kept_folder = nullptr;
    auto forget_watch = [&] {
        if (kept_folder != nullptr) kept->forget(*kept_folder);
        if (read.watch < 0) return;
        listings->watched.erase(read.watch);
        ::inotify_rm_watch(listings->changes.get(), read.watch);
    };
    try {
        if (read.watch >= 0) listings->watched[read.watch] = identity;
        kept_folder = kept != nullptr ? kept->watch(folder, identity, info) : nullptr;
        SpellingChoice choice(name);
        FolderStream stream(open_stream_at(folder));
        if (stream == nullptr) {
            const int error = errno;
            forget_watch();
            return error;
        }
        if (const int error = read_spellings(std::move(stream), read, listings->limit, choice); error != 0) {
            forget_watch();
            return error;
        }
        // A folder whose index does not fit is refused at once, now and until it changes, rather than read again.
        const int answer = read.form == Folder::Form::too_large ? EFBIG : choice.found(found) ? 0 : ENOENT;
        if (kept_folder != nullptr) {
            if (read.form == Folder::Form::too_large) {
                kept->forget(*kept_folder);
            } else {
                kept->fill(*kept_folder, read.entries);
            }
        }
        // Room is made by the folders used longest ago: first their names give way to where each name lies, so that
        // folders that do not fit together by their names are still each read once; then the folder itself.
        while (listings->held + read.bytes() > listings->limit) {
            auto oldest = listings->folders.end();
            auto oldest_with_names = listings->folders.end();
            for (auto at = listings->folders.begin(); at != listings->folders.end(); ++at) {
                if (oldest == listings->folders.end() || at->second.last_use < oldest->second.last_use) oldest = at;
                if (at->second.form == Folder::Form::names && at->second.positions_known &&
                    (oldest_with_names == listings->folders.end() ||
                     at->second.last_use < oldest_with_names->second.last_use)) {
                    oldest_with_names = at;
                }
            }
            if (oldest_with_names != listings->folders.end()) {
                const uint64_t before = oldest_with_names->second.bytes();
                forget_names(oldest_with_names->second);
                listings->held = listings->held - before + oldest_with_names->second.bytes();
            } else if (read.form == Folder::Form::names) {
                forget_names(read);
            } else if (oldest != listings->folders.end()) {
                listings->drop(oldest);
            } else {
                break;
            }
        }
        read.last_use = ++listings->uses;
        const uint64_t bytes = read.bytes();
        listings->folders.emplace(identity, std::move(read));
        listings->held += bytes;
        return answer;
    } catch (...) {
        // Nothing is kept of a folder whose reading ended for want of memory: its watch goes with it.
        forget_watch();
        throw;
    }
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

bool take_queued_changes(int descriptor, const std::function<void(const inotify_event&)>& take) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return length == 0 || errno == EAGAIN;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            take(*event);
        }
    }
}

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
            const int search = known_missing(folder.get(), component) ? ENOENT : spelled(real);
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
