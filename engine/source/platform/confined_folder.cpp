/*
 * Resolves paths beneath one open folder by walking them a component at a time with directory
 * descriptors, then acts on the entry reached. A ConfinedFolder is opened first; locate() then
 * turns components into a Place, which owns a descriptor of the holding folder and the name in it,
 * and the Place methods hand that pair to the system's *at calls. Path texts are built along the
 * way for messages and for matching absolute links, while the operations go through descriptors.
 */
#include "platform/confined_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>

namespace kst::platform {

namespace {

// The parts of a path between "/" separators, without empty and "." parts.
std::vector<std::string> parts_of(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // "a//b/./c/" gives a, b, c. A ".." is kept as a part, since its meaning depends on where the
    // caller stands.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// A name of "." stands for the base itself and adds nothing; a base of "/" gets no second
// separator.
std::string joined(std::string base, const std::string& name) {
    if (name.empty() || name == ".") return base;
    if (!base.empty() && base.back() != '/') base.push_back('/');
    return base + name;
}

// The entry itself, not what a link points at: 0 or the errno.
int stat_entry(int folder, const std::string& name, struct stat& info) {
    note_query(name.size());
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Whatever is no directory counts as a file here, a link included; locate() records separately
// that the entry is a link.
EntryStatus status_of(const struct stat& info) {
    EntryStatus status;
    status.kind = S_ISDIR(info.st_mode) ? EntryKind::directory : EntryKind::file;
    status.filetime = to_filetime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    return status;
}

int read_link(int folder, const std::string& name, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it and is refused.
    if (static_cast<size_t>(length) >= buffer.size()) return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<size_t>(length));
    return 0;
}

// A folder below `folder`, opened without following a link in its place.
Descriptor open_subfolder(int folder, const std::string& name) {
    note_query(name.size());
    return Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The absolute form of a path without "." parts, doubled separators and "..", taken lexically.
std::string absolute_form(const std::string& os_path) {
    std::string text = os_path;
    if (text.empty() || text.front() != '/') {
        std::unique_ptr<char, decltype(&::free)> here(::getcwd(nullptr, 0), &::free);
        if (here == nullptr) return std::string();
        text = joined(here.get(), text);
    }
    std::vector<std::string> parts;
    for (std::string& part : parts_of(text)) {
        if (part != "..") {
            parts.push_back(std::move(part));
        } else if (!parts.empty()) {
            // A ".." at the root stays there, so "/../a" becomes "/a" and "/srv/x/../data/"
            // becomes "/srv/data".
            parts.pop_back();
        }
    }
    std::string form;
    for (const std::string& part : parts) form += "/" + part;
    return form;
}

// The comparison is exact, so the list must already hold lower-case ASCII paths separated by "\",
// the form that empty_folder() builds.
bool spared_path(const std::vector<std::string>& spared, const std::string& relative) {
    for (const std::string& path : spared) {
        if (path == relative) return true;
    }
    return false;
}

// Empties an open folder: folders first, then the other entries. Entries deeper than `max_depth` stay.
void empty_folder(int folder, const std::string& relative, int depth, int max_depth,
                  const std::vector<std::string>& spared) {
    // Entries directly in the top folder have depth 1. With a limit of 1 a subfolder is still
    // opened, but its contents stay, and it goes only if it is empty.
    if (depth > max_depth) return;
    std::vector<DirectoryEntry> entries;
    if (list_directory_at(folder, entries) != 0) return;
    for (const bool folders : {true, false}) {
        for (const DirectoryEntry& entry : entries) {
            // A link to a folder belongs to the second pass, where unlinking takes the link and
            // leaves its target alone.
            if ((entry.is_dir && !entry.is_link) != folders) continue;
            const std::string path =
                relative.empty() ? fold_ascii(entry.name) : relative + "\\" + fold_ascii(entry.name);
            // Skipping a spared folder keeps its whole subtree, as nothing below it is visited.
            if (spared_path(spared, path)) continue;
            if (!folders) {
                // A folder put here since the listing refuses this and stays.
                ::unlinkat(folder, entry.name.c_str(), 0);
                continue;
            }
            const Descriptor child = open_subfolder(folder, entry.name);
            if (!child.is_open()) {
                // Replaced by a link or a file since the listing: that entry goes itself, nothing it points at.
                if (errno == ELOOP || errno == ENOTDIR) ::unlinkat(folder, entry.name.c_str(), 0);
                continue;
            }
            // The removal after this call fails for a folder that still holds something, which is
            // how the parents of spared or too deep entries survive.
            empty_folder(child.get(), path, depth + 1, max_depth, spared);
            ::unlinkat(folder, entry.name.c_str(), AT_REMOVEDIR);
        }
    }
}

}  // namespace

int ConfinedFolder::open(const std::string& os_path) {
    const std::string path = os_path.empty() ? std::string(".") : os_path;
    folder_ = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened(os_path);
}

// A place that is no folder leaves this object without a descriptor. Only an error status is
// remembered for later look-ups; a missing or refused place returns ENOTDIR and then behaves as an
// empty folder.
int ConfinedFolder::open(const Place& place) {
    if (!place.is_folder()) {
        folder_ = Descriptor();
        os_path_ = place.os_path;
        absolute_forms_.clear();
        error_ = place.status == ResolveStatus::error ? place.error : 0;
        return place.status == ResolveStatus::error ? place.error : ENOTDIR;
    }
    folder_ = open_subfolder(place.folder.get(), place.name);
    return opened(place.os_path);
}

// Must follow the opening directly, because errno still has to be the one that opening left.
int ConfinedFolder::opened(const std::string& os_path) {
    const int error = folder_.is_open() ? 0 : errno;
    os_path_ = os_path;
    absolute_forms_.clear();
    // Nothing there (or a link in its place) is an empty folder; anything else is an answer of its own.
    error_ = error == ENOENT || error == ENOTDIR || error == ELOOP ? 0 : error;
    if (error != 0) return error;
    // The texts serve only to recognise absolute links that name a place inside; the walk itself goes
    // through the descriptor.
    const std::string path = os_path.empty() ? std::string(".") : os_path;
    absolute_forms_.push_back(absolute_form(path));
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    // With "/data" being a link to "/mnt/disk", both forms are kept, so a link target written
    // either way is recognised.
    if (real != nullptr && real.get() != absolute_forms_.front()) absolute_forms_.push_back(real.get());
    return 0;
}

bool ConfinedFolder::inside(const std::string& target, std::vector<std::string>& components) const {
    for (const std::string& form : absolute_forms_) {
        // The root folder of the machine has the empty form: every absolute path lies inside it.
        if (target.compare(0, form.size(), form) != 0) continue;
        // The match must end at a separator: "/srv/database" does not lie in "/srv/data".
        if (target.size() > form.size() && target[form.size()] != '/') continue;
        components = parts_of(target.substr(form.size()));
        return true;
    }
    return false;
}

// The walk keeps a stack of the folders entered and a queue of the components still to come. A
// followed link is replaced in the queue by the parts of its target, so the same checks apply to
// them as to the path asked for.
Place ConfinedFolder::locate(const std::vector<std::string>& components, LinkRule rule) const {
    Place place;
    // Grown in place: a copy of what came before for each component would cost the square of the path.
    std::string asked = os_path_;
    for (const std::string& component : components) {
        if (component.empty() || component == ".") continue;
        if (!asked.empty() && asked.back() != '/') asked.push_back('/');
        asked += component;
    }
    // Refused and error results return early with this text as asked; settle() replaces it with
    // the spelling found on disk.
    place.os_path = std::move(asked);
    if (!folder_.is_open()) {
        if (error_ != 0) {
            place.status = ResolveStatus::error;
            place.error = error_;
        }
        return place;
    }

    struct Level {
        Descriptor folder;
        std::string name;
    };
    std::vector<Level> levels;  // the folders entered below the confined one
    // Does not own what it returns: the number is valid only until the stack changes.
    auto current = [&]() { return levels.empty() ? folder_.get() : levels.back().folder.get(); };
    auto walked = [&](const std::string& name) {
        std::string text = os_path_;
        for (const Level& level : levels) {
            if (!text.empty() && text.back() != '/') text.push_back('/');
            text += level.name;
        }
        return joined(std::move(text), name);
    };
    // Ends the walk: the descriptor of the innermost folder is moved out of the stack, so
    // current() must not be used afterwards. The names stay, so walked() still works. The confined
    // folder's own descriptor is duplicated, as it has to serve later look-ups.
    auto settle = [&](ResolveStatus status, const std::string& name) {
        place.status = status;
        place.name = name;
        place.os_path = walked(name);
        place.folder = levels.empty() ? folder_.duplicate() : std::move(levels.back().folder);
    };

    std::deque<std::string> pending(components.begin(), components.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string component = pending.front();
        pending.pop_front();
        // For "a/." the "a" is not last, so it is entered as a folder and the walk ends after the
        // loop with the name ".".
        const bool last = pending.empty();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (levels.empty()) {
                place.status = ResolveStatus::refused;
                return place;
            }
            // Goes back to the folder the walk really came through. With "link" leading to "b/c",
            // "a/link/.." ends in "a/b", not in "a".
            levels.pop_back();
            continue;
        }
        std::string name = component;
        struct stat info {};
        // A name over the system's length limit is taken as missing without asking, as the system
        // would report an error instead.
        int error = name_cannot_exist(name) ? ENOENT : stat_entry(current(), name, info);
        if (error == ENOENT && !name_cannot_exist(name)) {
            std::string real;
            const int search = find_entry_folded_at(current(), component, real);
            if (search == 0) {
                name = real;
                error = stat_entry(current(), name, info);
            } else if (search != ENOENT) {
                // A folder that could not be searched is reported as an error, so that an entry is
                // not called missing when nobody could tell.
                error = search;
            }
        }
        if (error == ENOENT) {
            // The remaining components are only appended to the text, with any ".." left in it, as
            // nothing below a missing entry can be walked.
            std::string rest = component;
            for (const std::string& later : pending) {
                if (later.empty() || later == ".") continue;
                if (rest.back() != '/') rest.push_back('/');
                rest += later;
            }
            settle(last ? ResolveStatus::missing_leaf : ResolveStatus::missing_parent, component);
            place.os_path = walked(rest);
            return place;
        }
        if (error != 0) {
            place.status = ResolveStatus::error;
            place.error = error;
            return place;
        }
        const bool link = S_ISLNK(info.st_mode);
        if (link && !(last && rule != LinkRule::follow)) {
            // The count covers the whole path: the 40th link is still followed and the 41st
            // refused, which also ends links that lead to each other.
            if (rule == LinkRule::refuse || ++links > max_links) {
                place.status = ResolveStatus::refused;
                return place;
            }
            // Following a final link to another link passes here again, and the latest of their
            // times is kept.
            if (last) {
                place.links_changed =
                    std::max(place.links_changed, to_filetime(info.st_ctim.tv_sec, info.st_ctim.tv_nsec));
            }
            std::string target;
            std::vector<std::string> parts;
            if (const int read_error = read_link(current(), name, target); read_error != 0) {
                place.status = ResolveStatus::error;
                place.error = read_error;
                return place;
            }
            if (!target.empty() && target.front() == '/') {
                if (!inside(target, parts)) {
                    place.status = ResolveStatus::refused;
                    return place;
                }
                // An absolute target starts over from the confined folder; a relative one
                // continues from the folder that holds the link.
                levels.clear();
            } else {
                parts = parts_of(target);
            }
            // For "l/c" with "l" leading to "x/y", the queue becomes x, y, c.
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        if (!last) {
            if (!S_ISDIR(info.st_mode)) {
                settle(ResolveStatus::missing_parent, name);
                return place;
            }
            Descriptor child = open_subfolder(current(), name);
            if (!child.is_open()) {
                // Replaced since it was looked at; the walk does not guess what the new entry is.
                place.status = ResolveStatus::error;
                place.error = errno;
                return place;
            }
            levels.push_back({std::move(child), name});
            continue;
        }
        settle(ResolveStatus::found, name);
        place.entry = status_of(info);
        place.link = link;
        return place;
    }
    // The path ends in the folder that the walk stands in (the confined one, or one reached by a link).
    struct stat info {};
    const int error = ::fstat(current(), &info) == 0 ? 0 : errno;
    settle(error == 0 ? ResolveStatus::found : ResolveStatus::error, ".");
    place.error = error;
    if (error == 0) place.entry = status_of(info);
    return place;
}

// Refused and error places answer ENOENT too, so a caller that needs the reason must look at
// `status` and `error`.
int Place::open_file(uint32_t disposition, uint32_t access, FileHandle& out) const {
    if (status != ResolveStatus::found && status != ResolveStatus::missing_leaf) return ENOENT;
    if (is_folder_itself()) return EISDIR;
    return out.open_at(folder.get(), name, disposition, access);
}

// An entry made under this name since the look-up makes mkdirat fail, and the result is false.
bool Place::make_directory() const {
    return status == ResolveStatus::missing_leaf && ::mkdirat(folder.get(), name.c_str(), 0777) == 0;
}

bool Place::remove() const {
    if (!found() || is_folder_itself()) return false;
    return ::unlinkat(folder.get(), name.c_str(), is_folder() ? AT_REMOVEDIR : 0) == 0;
}

bool Place::rename_to(const Place& target) const {
    if (!found() || is_folder() || is_folder_itself() || target.is_folder_itself()) return false;
    // The target must be a free name in an existing folder or an entry that is no folder; missing
    // parents, refusals and errors are turned down.
    if (target.status != ResolveStatus::missing_leaf && !(target.found() && !target.is_folder())) return false;
    return ::renameat(folder.get(), name.c_str(), target.folder.get(), target.name.c_str()) == 0;
}

int Place::list(std::vector<DirectoryEntry>& out) const {
    if (!is_folder()) return ENOTDIR;
    // `folder` is the parent, so the folder itself is opened here; for the name "." this opens the
    // same folder again.
    const Descriptor listed = open_subfolder(folder.get(), name);
    if (!listed.is_open()) return errno;
    return list_directory_at(listed.get(), out);
}

bool Place::remove_tree(int max_depth, const std::vector<std::string>& spared) const {
    if (!found() || is_folder_itself()) return false;
    if (!is_folder()) return remove();
    const Descriptor top = open_subfolder(folder.get(), name);
    if (!top.is_open()) {
        if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(folder.get(), name.c_str(), 0) == 0;
        return false;
    }
    empty_folder(top.get(), std::string(), 1, max_depth, spared);
    // This last removal decides the result: anything spared, too deep or newly added below makes
    // it fail and gives false.
    return ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace kst::platform
