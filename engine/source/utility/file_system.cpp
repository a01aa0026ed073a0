/*
 * Supplies the default behaviour of a file system and the rules that tell whether a derived file
 * is current. The defaults are built on the virtual queries of the concrete file system, so
 * remove_tree and open_new follow its own exists, is_link, list and remove. file_times gathers the
 * pair of times that derived_from_current compares, and derived_write_time picks the stamp for a
 * derived file.
 */
#include "utility/file_system.h"

#include <algorithm>

#include "core/paths.h"
#include "platform/file_times.h"
#include "utility/sub_folder_file_system.h"

namespace kst {

PathRefused::PathRefused(const std::string& path) : std::runtime_error("Refused path: " + path) {}

PathRefused::~PathRefused() = default;

FileSystem::~FileSystem() = default;

bool FileSystem::is_dir(const std::string&) { return false; }

Archive FileSystem::open_new(const std::string& path, const std::string& mode) {
    // exists() alone may miss a link whose target is gone, and opening through it could create
    // that target.
    if (exists(path) || is_link(path)) return Archive();
    return open(path, mode);
}

bool FileSystem::remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) {
    // The link test comes first: a link to a folder may also answer is_dir(), and must be removed
    // itself, not emptied.
    if (is_link(path) || !is_dir(path)) return remove(path);
    // Walks by path: file systems where another process may swap a folder for a link do it through descriptors.
    struct Walk {
        FileSystem& files;
        int max_depth;
        const std::vector<std::string>& spared;

        void empty(const std::string& folder, const std::string& relative, int depth) {
            // Entries directly in the path have depth 1, so with max_depth 1 the contents of its
            // sub-folders stay.
            if (depth > max_depth) return;
            std::vector<std::string> names;
            // Both listings are complete before the first removal, which therefore cannot disturb
            // them.
            files.list(names, folder, "*.*", true);
            files.list(names, folder, "*.*", false);
            for (const std::string& name : names) {
                // Only a bare name is an entry of the folder: "." or "..", or a name that holds a separator, would
                // lead the walk to the folder itself, above it, or elsewhere.
                if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos) {
                    continue;
                }
                const std::string below = relative.empty() ? name : relative + "\\" + name;
                if (std::find(spared.begin(), spared.end(), normalize_path(below)) != spared.end()) continue;
                const std::string child = folder + "\\" + name;
                if (!files.is_link(child) && files.is_dir(child)) {
                    empty(child, below, depth + 1);
                }
                // The result is ignored: a folder that still holds spared or too deep entries
                // relies on remove() refusing it.
                files.remove(child);
            }
        }
    };
    Walk{*this, max_depth, spared}.empty(path, std::string(), 1);
    return remove(path);
}

bool FileSystem::is_link(const std::string&) { return false; }

bool FileSystem::rename(const std::string&, const std::string&) { return false; }

bool FileSystem::is_hidden(const std::string&) { return false; }

bool FileSystem::is_read_only() { return false; }

uint64_t FileSystem::last_change_time(const std::string& path) { return last_write_time(path); }

FileTimes file_times(FileSystem& files, const std::string& path) {
    FileTimes times;
    times.written = files.last_write_time(path);
    times.changed = files.last_change_time(path);
    return times;
}

bool derived_from_current(const FileTimes& derived, const FileTimes& source) {
    // A source written at 100 but renamed into place at 500 makes a derived file with times 100
    // and 300 stale: the written times agree, but 300 < 500.
    return derived.written >= source.written && derived.changed >= source.changed;
}

// One unsettled source is enough for no time at all; sources written at 40 and 70 give 70, and an
// empty list gives 0.
std::optional<uint64_t> derived_write_time(const std::vector<uint64_t>& sources_written, uint64_t read_from) {
    uint64_t latest = 0;
    for (const uint64_t written : sources_written) {
        if (!platform::settled_before(written, read_from)) return std::nullopt;
        latest = std::max(latest, written);
    }
    return latest;
}

std::unique_ptr<FileSystem> FileSystem::beneath(const std::string& folder) {
    return std::make_unique<SubFolderFileSystem>(this, folder);
}

std::unique_ptr<FileSystem> FileSystem::answering_view(const std::string&, FileSystem** holder) {
    if (holder != nullptr) *holder = this;
    return std::make_unique<SubFolderFileSystem>(this, std::string());
}

}  // namespace kst
