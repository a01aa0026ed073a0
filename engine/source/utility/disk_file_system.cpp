#include "utility/disk_file_system.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "platform/confined_folder.h"
#include "platform/file_constants.h"
#include "platform/file_times.h"
#include "utility/cached_file_data_store.h"
#include "utility/confined_disk_file_system.h"
#include "utility/disk_error.h"
#include "utility/file_data_store.h"
#include "utility/glob.h"
#include "utility/open_mode.h"

namespace kst {

namespace {

namespace file = platform::file;
using platform::ResolveStatus;

std::vector<std::string> components_of(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char ch : text) {
        if (ch == '\\' || ch == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(ch);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string joined(const std::string& base, const std::vector<std::string>& parts) {
    std::string text = base;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!text.empty() && text.back() != '/') text.push_back('/');
        text += parts[i];
    }
    return text;
}

}  // namespace

DiskFileSystem::DiskFileSystem(const std::string& root) { set_root(root); }

DiskFileSystem::~DiskFileSystem() = default;

void DiskFileSystem::set_root(const std::string& root) {
    root_ = root.empty() ? std::string() : normalize_path(root, true, true);
}

bool lexical_components(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    bool below = true;
    for (const std::string& part : components_of(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            below = false;
        }
        parts.push_back(part);
    }
    return below;
}

DiskFileSystem::Target DiskFileSystem::resolve(const std::string& path) const {
    Target target;
    const std::string base = !root_.empty() && root_.front() == '\\' ? "/" : "";
    std::vector<std::string> below;
    // With the empty root a ".." above it keeps its meaning for the system: the current folder's parent.
    if (!lexical_components(path, below) && !root_.empty()) target.confined = false;
    std::vector<std::string> parts = components_of(root_);
    parts.insert(parts.end(), below.begin(), below.end());
    target.naive = joined(base, parts);
    if (!target.confined) {
        target.resolved.status = ResolveStatus::missing_parent;
        target.resolved.os_path = target.naive;
        return target;
    }
    components_resolved_ += parts.size();
    target.resolved = platform::resolve_path(base, parts);
    return target;
}

void DiskFileSystem::refuse_unresolved(const std::string& path, const Target& target) {
    if (target.resolved.status == ResolveStatus::error) {
        KST_THROW_DISK_REFUSAL(DiskFailure::find, path, target.resolved.error);
    }
}

bool DiskFileSystem::exists(const std::string& path) {
    const Target target = resolve(path);
    refuse_unresolved(path, target);
    return target.resolved.status == ResolveStatus::found;
}

bool DiskFileSystem::is_dir(const std::string& path) {
    const Target target = resolve(path);
    if (target.resolved.status == ResolveStatus::error) {
        KST_THROW_DISK_REFUSAL(DiskFailure::find_folder, path, target.resolved.error);
    }
    return target.resolved.status == ResolveStatus::found &&
           target.resolved.entry.kind == platform::EntryKind::directory;
}

uint64_t DiskFileSystem::last_write_time(const std::string& path) {
    const Target target = resolve(path);
    refuse_unresolved(path, target);
    return target.resolved.status == ResolveStatus::found ? target.resolved.entry.filetime : 0;
}

uint64_t DiskFileSystem::last_change_time(const std::string& path) {
    const Target target = resolve(path);
    refuse_unresolved(path, target);
    return target.resolved.status == ResolveStatus::found ? platform::status_change_filetime(target.resolved.os_path)
                                                          : 0;
}

std::string DiskFileSystem::system_path(const std::string& path) {
    const Target target = resolve(path);
    std::string os_path = target.confined ? target.resolved.os_path : target.naive;
    // The root itself names a folder that callers append to.
    if (components_of(path).empty() && !os_path.empty() && os_path.back() != '/') os_path.push_back('/');
    return os_path;
}

std::string DiskFileSystem::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    if (offset != nullptr) *offset = 0;
    if (size != nullptr) *size = 0xFFFFFFFFu;
    return system_path(path);
}

std::string DiskFileSystem::full_path(const std::string& path) { return path; }

Archive DiskFileSystem::open(const std::string& path, const std::string& mode) {
    const OpenMode letters = OpenMode::parse(mode);
    const Target target = resolve(path);
    const ResolveStatus status = target.resolved.status;
    // Only an existing file, or a new one in an existing folder below the root, is ever handed to the system.
    // Anything else fails as the store chosen by the mode would have failed, with that store's text.
    // A folder on the way that the system refused to search (a link loop, no permission) says why.
    if (status != ResolveStatus::found && status != ResolveStatus::missing_leaf) {
        const std::string tried = target.confined ? target.resolved.os_path : target.naive;
        KST_THROW_DISK_REFUSAL(letters.uses_cache() ? DiskFailure::open_cache : DiskFailure::open, tried,
                               target.resolved.error);
    }
    const std::string& os_path = target.resolved.os_path;
    if (letters.uses_cache())
        return disk_archive(path, new CachedFileDataStore(os_path, disk_cache_kb, disk_block_kb), letters);
    // New contents go beside the file and take its place when the archive's store is closed.
    if (letters.replaces()) return disk_archive(path, new ReplacingFileDataStore(os_path, letters.access()), letters);
    return disk_archive(path, new FileDataStore(os_path, letters.disposition(), letters.access(), file::share_read),
                        letters);
}

Archive DiskFileSystem::open_new(const std::string& path, const std::string& mode) {
    const OpenMode letters = OpenMode::parse(mode);
    const Target target = resolve(path);
    if (target.resolved.status == ResolveStatus::found || is_link_target(target)) return Archive();
    if (target.resolved.status != ResolveStatus::missing_leaf) {
        KST_THROW_DISK_REFUSAL(DiskFailure::open, target.confined ? target.resolved.os_path : target.naive,
                               target.resolved.error);
    }
    const std::string& os_path = target.resolved.os_path;
    platform::FileHandle handle;
    const int error = handle.open(os_path, file::create_new, letters.access());
    // Put there since the path was resolved: taken as well.
    if (error == EEXIST) return Archive();
    if (error != 0) KST_THROW_DISK_FAILURE(DiskFailure::open, os_path, error);
    return disk_archive(path, new FileDataStore(std::move(handle), os_path), letters);
}

Archive disk_archive(const std::string& path, FileDataStoreBase* store, const OpenMode& letters) {
    std::unique_ptr<FileDataStoreBase> owned(store);
    if (!owned->is_open()) return Archive();
    const uint64_t size = owned->size();
    if (letters.append) return Archive(path, owned.release(), size, 0, letters.growable());
    return Archive(path, owned.release(), 0, size, letters.growable());
}

bool DiskFileSystem::make_dir(const std::string& path) {
    const Target target = resolve(path);
    // A link at the name takes it, also one that leads round in a loop or to nothing.
    if (is_link_target(target)) return false;
    // Where the folder would go cannot be told: the look-up's refusal, as exists gives it.
    refuse_unresolved(path, target);
    if (target.resolved.status != ResolveStatus::missing_leaf) return false;
    return platform::make_directory(target.resolved.os_path);
}

bool DiskFileSystem::remove(const std::string& path) {
    const bool root = names_root(path);
    const Target target = resolve(path);
    // A link goes as a link before anything asks what it leads to: is_dir refuses one that leads round in a loop.
    if (!root && is_link_target(target)) return platform::remove_file(target.resolved.os_path);
    const bool directory = is_dir(path);
    if (root) return false;
    // Also where is_dir is answered without the disk (a cache): the look-up's refusal, as the disk's is_dir gives it.
    if (target.resolved.status == ResolveStatus::error) {
        KST_THROW_DISK_REFUSAL(DiskFailure::find_folder, path, target.resolved.error);
    }
    if (target.resolved.status != ResolveStatus::found) return false;
    return directory ? platform::remove_directory(target.resolved.os_path)
                     : platform::remove_file(target.resolved.os_path);
}

std::unique_ptr<FileSystem> DiskFileSystem::beneath(const std::string& folder) {
    // The root is found as every path is (its name in any case, links in it followed): it is the place the
    // owner chose. The folder below it is walked to through descriptors and opened without following a link in
    // its place, so a folder exchanged for a link between the walk and the open gives a view of nothing rather
    // than of what the link leads to.
    const Target top = resolve(std::string());
    platform::ConfinedFolder root;
    const int error = top.resolved.status == ResolveStatus::error   ? top.resolved.error
                      : top.resolved.status == ResolveStatus::found ? root.open(top.resolved.os_path)
                                                                    : ENOENT;
    if (error != 0) {
        // A root that is not there holds nothing; one the system would not open is that error, never empty.
        platform::Place missing;
        if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
            missing.status = ResolveStatus::error;
            missing.error = error;
        }
        missing.os_path = top.resolved.os_path;
        return std::make_unique<ConfinedDiskFileSystem>(missing);
    }
    return std::make_unique<ConfinedDiskFileSystem>(root.locate(components_of(folder), platform::LinkRule::follow));
}

bool DiskFileSystem::names_root(const std::string& path) {
    std::vector<std::string> parts;
    return lexical_components(path, parts) && parts.empty();
}

bool DiskFileSystem::is_link_target(const Target& target) {
    // A dangling link resolves as missing, and one that leads round in a loop as refused, so the leaf that was not
    // found may still be a link.
    const ResolveStatus status = target.resolved.status;
    return (status == ResolveStatus::found || status == ResolveStatus::missing_leaf ||
            status == ResolveStatus::error) &&
           platform::is_symbolic_link(target.resolved.os_path);
}

bool DiskFileSystem::is_link(const std::string& path) {
    if (names_root(path)) return false;
    const Target target = resolve(path);
    if (is_link_target(target)) return true;
    refuse_unresolved(path, target);
    return false;
}

bool DiskFileSystem::rename(const std::string& from, const std::string& to) {
    if (names_root(from) || names_root(to)) return false;
    const Target source = resolve(from);
    const Target destination = resolve(to);
    const bool link_from = is_link_target(source);
    const bool link_to = is_link_target(destination);
    if (!link_from) refuse_unresolved(from, source);
    if (!link_to) refuse_unresolved(to, destination);
    if (source.resolved.status != ResolveStatus::found && !link_from) return false;
    const ResolveStatus status = destination.resolved.status;
    if (status != ResolveStatus::found && status != ResolveStatus::missing_leaf && !link_to) return false;
    return platform::rename_file(source.resolved.os_path, destination.resolved.os_path);
}

void DiskFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                          bool directories) {
    std::vector<std::string> pieces;
    split_string(pieces, patterns, ";", false);
    if (pieces.empty()) return;
    const Target target = resolve(normalize_path(dir, true, false));
    if (target.resolved.status == ResolveStatus::error) {
        KST_THROW_DISK_REFUSAL(DiskFailure::list_folder, dir, target.resolved.error);
    }
    if (target.resolved.status != ResolveStatus::found ||
        target.resolved.entry.kind != platform::EntryKind::directory) {
        return;
    }
    std::vector<platform::DirectoryEntry> entries;
    const int error = platform::list_directory(target.resolved.os_path, entries);
    if (error == ENOENT || error == ENOTDIR) return;
    if (error != 0) KST_THROW_DISK_REFUSAL(DiskFailure::list_folder, dir, error);
    for (const std::string& piece : pieces) {
        for (const platform::DirectoryEntry& entry : entries) {
            // A name holding the engine's separator could never be reached by an engine path.
            if (entry.is_dir != directories || entry.name.find('\\') != std::string::npos) continue;
            if (glob_match(entry.name, piece, true)) out.push_back(entry.name);
        }
    }
}

}  // namespace kst
