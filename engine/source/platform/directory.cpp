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

}  // namespace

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
    if (::stat(os_path.empty() ? "." : os_path.c_str(), &info) == 0) return status_from(info);
    EntryStatus status;
    if (errno == ENOENT || errno == ENOTDIR) {
        status.kind = EntryKind::missing;
    } else {
        status.kind = EntryKind::error;
        status.error = errno;
    }
    return status;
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
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* handle = ::fdopendir(fd);
    if (handle == nullptr) ::close(fd);
    return handle;
}

}  // namespace

int list_directory(const std::string& os_dir, std::vector<DirectoryEntry>& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return errno;
    return read_sorted(handle, out, [&](int, DirectoryEntry& entry) { describe_followed(dir, entry); });
}

int list_directory_named(const std::string& os_dir, const std::string& name, std::vector<DirectoryEntry>& out) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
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

int find_entry_folded(const std::string& os_dir, const std::string& name, std::string& found) {
    const std::string dir = os_dir.empty() ? std::string(".") : os_dir;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return errno;
    return find_folded_in(handle, name, found);
}

int find_entry_folded_at(int folder, const std::string& name, std::string& found) {
    DIR* handle = open_stream_at(folder);
    if (handle == nullptr) return errno;
    return find_folded_in(handle, name, found);
}

Resolved resolve_path(const std::string& base, const std::vector<std::string>& components) {
    Resolved result;
    std::string current = base;
    if (components.empty()) {
        result.os_path = current;
        result.entry = stat_path(current);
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
    // On an early end, the path names the rest of the components as asked, below what was found.
    // Appended in place: joining each component to a copy of what came before costs the square of the path.
    auto rest = [&](size_t from, std::string path) {
        for (size_t i = from; i < components.size(); ++i) {
            if (!path.empty() && path.back() != '/') path.push_back('/');
            path.append(components[i]);
        }
        return path;
    };
    for (size_t index = 0; index < components.size(); ++index) {
        const std::string& component = components[index];
        const bool last = index + 1 == components.size();
        std::string candidate = join(current, component);
        const bool possible = !name_cannot_exist(component);
        EntryStatus status;  // missing
        if (possible) status = stat_path(candidate);
        if (status.kind == EntryKind::missing && possible && component != "." && component != "..") {
            std::string real;
            const int error = find_entry_folded(current, component, real);
            if (error == 0) {
                candidate = join(current, real);
                status = stat_path(candidate);
            } else if (error != ENOENT && error != ENOTDIR) {
                result.status = ResolveStatus::error;
                result.error = error;
                result.os_path = rest(index + 1, candidate);
                return result;
            }
        }
        switch (status.kind) {
            case EntryKind::error:
                result.status = ResolveStatus::error;
                result.error = status.error;
                result.os_path = rest(index + 1, candidate);
                return result;
            case EntryKind::missing:
                result.status = last ? ResolveStatus::missing_leaf : ResolveStatus::missing_parent;
                result.os_path = rest(index + 1, candidate);
                return result;
            case EntryKind::file:
                if (!last) {
                    result.status = ResolveStatus::missing_parent;
                    result.os_path = rest(index + 1, candidate);
                    return result;
                }
                break;
            case EntryKind::directory: break;
        }
        current = candidate;
        if (last) {
            result.status = ResolveStatus::found;
            result.os_path = candidate;
            result.entry = status;
        }
    }
    return result;
}

}  // namespace kst::platform
