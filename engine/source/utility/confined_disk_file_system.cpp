/*
 * Turns engine paths into file operations that stay below one folder. An operation splits its path
 * into components, has folder_ resolve them to a Place and acts through that Place; the helper
 * place turns a path that leads out into PathRefused. The main difference between operations is
 * the link rule: questions about a file follow a link at the last name, while removing, renaming
 * and replacing work on the link itself. Opening ends by wrapping the file in a store and the
 * store in an archive.
 */
#include "utility/confined_disk_file_system.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "platform/async_read.h"
#include "platform/directory.h"
#include "platform/file_constants.h"
#include "platform/file_times.h"
#include "utility/cached_file_data_store.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/file_data_store.h"
#include "utility/glob.h"
#include "utility/open_mode.h"

namespace kst {

namespace {

namespace file = platform::file;
using platform::LinkRule;
using platform::Place;
using platform::ResolveStatus;

// An empty result means the path names the folder itself, which remove, remove_tree, is_link and
// rename test for before they act.
std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> parts;
    split_string(parts, normalize_path(path), "\\", false);
    return parts;
}

}  // namespace

ConfinedDiskFileSystem::ConfinedDiskFileSystem(const std::string& os_folder) { folder_.open(os_folder); }

ConfinedDiskFileSystem::ConfinedDiskFileSystem(const Place& folder) { folder_.open(folder); }

ConfinedDiskFileSystem::~ConfinedDiskFileSystem() = default;

// Callers that pass no failure get the error status back and must look at it themselves, as open
// and open_new do; system_path and beneath go on without a look.
Place ConfinedDiskFileSystem::place(const std::string& path, LinkRule rule, std::optional<DiskFailure> failure) const {
    Place found = folder_.locate(components_of(path), rule);
    if (found.status == ResolveStatus::refused) throw PathRefused(path);
    if (found.status == ResolveStatus::error && failure) {
        KST_THROW_DISK_REFUSAL(*failure, path, found.error);
    }
    return found;
}

// A link that leads to nothing inside the folder gives false here, although list shows its name as
// a file.
bool ConfinedDiskFileSystem::exists(const std::string& path) {
    return place(path, LinkRule::follow, DiskFailure::find).found();
}

bool ConfinedDiskFileSystem::is_dir(const std::string& path) {
    return place(path, LinkRule::follow, DiskFailure::find_folder).is_folder();
}

uint64_t ConfinedDiskFileSystem::last_write_time(const std::string& path) {
    const Place found = place(path, LinkRule::follow, DiskFailure::find);
    return found.found() ? found.entry.filetime : 0;
}

// With a link changed at 50 and its file at 30 the answer is 50, so retargeting a link shows as a
// change even when the new file is older.
uint64_t ConfinedDiskFileSystem::last_change_time(const std::string& path) {
    const Place found = place(path, LinkRule::follow, DiskFailure::find);
    if (!found.found()) return 0;
    // A link at the name, or any link of a chain there, retargeted changes that link's own status only, and the
    // file it now names keeps its own: the latest of them decides.
    return std::max(found.links_changed, platform::own_status_change_filetime_at(found.folder.get(), found.name));
}

std::string ConfinedDiskFileSystem::system_path(const std::string& path) {
    return place(path, LinkRule::follow).os_path;
}

std::string ConfinedDiskFileSystem::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    if (offset != nullptr) *offset = 0;
    if (size != nullptr) *size = 0xFFFFFFFFu;
    return system_path(path);
}

std::string ConfinedDiskFileSystem::full_path(const std::string& path) { return path; }

Archive ConfinedDiskFileSystem::open(const std::string& path, const std::string& mode) {
    const OpenMode letters = OpenMode::parse(mode);
    // A save replaces a link at the name itself, as the other disk file systems do; other modes reach the file.
    const Place found = place(path, letters.replaces() ? LinkRule::keep_last : LinkRule::follow);
    // A folder on the way that the system refused to search says why.
    const DiskFailure failure = letters.uses_cache() ? DiskFailure::open_cache : DiskFailure::open;
    // place was called without a failure so that this status comes back here, where the report can
    // carry the system path and tell a cached open from a plain one.
    if (found.status == ResolveStatus::error) {
        KST_THROW_DISK_REFUSAL(failure, found.os_path, found.error);
    }
    platform::FileHandle file;
    if (letters.uses_cache()) {
        // A cached open takes an existing file for reading, whatever disposition and access the
        // letters give, because CachedFileDataStore writes nothing.
        if (const int error = found.open_file(file::open_existing, file::generic_read, file); error != 0) {
            KST_THROW_DISK_FAILURE(failure, found.os_path, error);
        }
        auto reader = platform::AioBlockReader::over(std::move(file));
        return disk_archive(
            path, new CachedFileDataStore(std::move(reader), found.os_path, disk_cache_kb, disk_block_kb), letters);
    }
    if (letters.replaces()) {
        // A link at the name that leads round in a loop is refused with the system's reason, as the disk file
        // system's look-up refuses it; one that leads to nothing is replaced, as there.
        if (found.found() && found.link && platform::link_loops_at(found.folder.get(), found.name)) {
            KST_THROW_DISK_REFUSAL(failure, found.os_path, ELOOP);
        }
        // New contents go beside the entry, in the folder that holds it, and take its place when the archive's
        // store is closed.
        const bool has_entry = found.status == ResolveStatus::found || found.status == ResolveStatus::missing_leaf;
        // Refused and error results have already thrown, so this stops a path whose holding folder
        // was not reached, where new contents would have no place to go, and the folder itself,
        // which is no entry to replace.
        if (!has_entry || found.is_folder_itself())
            KST_THROW_DISK_FAILURE(DiskFailure::open, found.os_path, found.error);
        return disk_archive(
            path, new ReplacingFileDataStore(found.folder.get(), found.name, letters.access(), found.os_path), letters);
    }
    if (const int error = found.open_file(letters.disposition(), letters.access(), file); error != 0) {
        KST_THROW_DISK_FAILURE(failure, found.os_path, error);
    }
    return disk_archive(path, new FileDataStore(std::move(file), found.os_path), letters);
}

Archive ConfinedDiskFileSystem::open_new(const std::string& path, const std::string& mode) {
    const OpenMode letters = OpenMode::parse(mode);
    const Place found = place(path, LinkRule::keep_last);
    // The last link is kept, so a link at the name counts as taken even when it leads to nothing.
    // An empty archive tells the caller that the name is taken; other failures throw.
    if (found.found()) return Archive();
    if (found.status != ResolveStatus::missing_leaf) {
        KST_THROW_DISK_REFUSAL(DiskFailure::open, found.os_path, found.error);
    }
    platform::FileHandle file;
    // create_new makes the system refuse a name that exists, so of two callers racing for one name
    // only one gets the file.
    const int error = found.open_file(file::create_new, letters.access(), file);
    // Put there since the path was looked at: taken as well.
    if (error == EEXIST) return Archive();
    if (error != 0) KST_THROW_DISK_FAILURE(DiskFailure::open, found.os_path, error);
    return disk_archive(path, new FileDataStore(std::move(file), found.os_path), letters);
}

bool ConfinedDiskFileSystem::make_dir(const std::string& path) {
    return place(path, LinkRule::keep_last, DiskFailure::find).make_directory();
}

bool ConfinedDiskFileSystem::remove(const std::string& path) {
    return !components_of(path).empty() && place(path, LinkRule::keep_last, DiskFailure::find_folder).remove();
}

bool ConfinedDiskFileSystem::remove_tree(const std::string& path, int max_depth,
                                         const std::vector<std::string>& spared) {
    return !components_of(path).empty() &&
           place(path, LinkRule::refuse, DiskFailure::find_folder).remove_tree(max_depth, spared);
}

bool ConfinedDiskFileSystem::is_link(const std::string& path) {
    if (components_of(path).empty()) return false;
    const Place found = place(path, LinkRule::keep_last, DiskFailure::find);
    return found.found() && found.link;
}

bool ConfinedDiskFileSystem::rename(const std::string& from, const std::string& to) {
    if (components_of(from).empty() || components_of(to).empty()) return false;
    const DiskFailure failure = DiskFailure::find;
    // Both ends are resolved before anything moves, so a target that leads out throws with the
    // source still in place.
    return place(from, LinkRule::keep_last, failure).rename_to(place(to, LinkRule::keep_last, failure));
}

void ConfinedDiskFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                                  bool directories) {
    std::vector<std::string> pieces;
    split_string(pieces, patterns, ";", false);
    if (pieces.empty()) return;
    const std::vector<std::string> folder = components_of(dir);
    const Place listed = folder_.locate(folder, LinkRule::follow);
    if (listed.status == ResolveStatus::refused) throw PathRefused(dir);
    if (listed.status == ResolveStatus::error) {
        KST_THROW_DISK_REFUSAL(DiskFailure::list_folder, dir, listed.error);
    }
    if (!listed.is_folder()) return;
    std::vector<platform::DirectoryEntry> entries;
    const int error = listed.list(entries);
    // The folder was there when it was located; gone or replaced since, it lists as empty, like
    // one that was never there.
    if (error == ENOENT || error == ENOTDIR) return;
    if (error != 0) KST_THROW_DISK_REFUSAL(DiskFailure::list_folder, dir, error);
    std::vector<std::pair<std::string, bool>> shown;  // name, whether it is a folder
    for (const platform::DirectoryEntry& entry : entries) {
        if (!entry.is_link) {
            shown.emplace_back(entry.name, entry.is_dir);
            continue;
        }
        std::vector<std::string> components = folder;
        components.push_back(entry.name);
        // Calling place here would throw PathRefused, and one link leading out would end the whole
        // listing. With locate, a refused or error result passes both tests below and only that
        // name is left out.
        const Place target = folder_.locate(components, LinkRule::follow);
        if (target.found()) shown.emplace_back(entry.name, target.is_folder());
        if (target.status == ResolveStatus::missing_leaf) shown.emplace_back(entry.name, false);
    }
    // Names are appended pattern by pattern and out is not cleared first. With "*.txt;a*" the name
    // a.txt matches both patterns and is added twice.
    for (const std::string& piece : pieces) {
        for (const auto& [name, is_folder] : shown) {
            // A name holding the engine's separator could never be reached by an engine path.
            if (is_folder != directories || name.find('\\') != std::string::npos) continue;
            if (glob_match(name, piece, true)) out.push_back(name);
        }
    }
}

std::unique_ptr<FileSystem> ConfinedDiskFileSystem::beneath(const std::string& folder) {
    // A path that leads out throws, but a missing folder does not: the result is then a file
    // system that holds nothing.
    return std::make_unique<ConfinedDiskFileSystem>(place(folder, LinkRule::follow));
}

}  // namespace kst
