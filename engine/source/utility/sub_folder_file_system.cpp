/*
 * Presents one folder of a target file system as a root by rewriting paths and forwarding each
 * request. Paths go through inner, which only joins text; the results come back from the target
 * unchanged, so a path it returns is the target's and not relative to this view. The one state
 * added is the read-only flag, which is_read_only reports but the writing methods do not check.
 */
#include "utility/sub_folder_file_system.h"

#include "core/paths.h"

namespace kst {

SubFolderFileSystem::SubFolderFileSystem(FileSystem* target, const std::string& folder)
    : target_(target), folder_(normalize_path(folder)) {}

// owned_ is declared before target_ and so is initialised first; target_ can then take its
// pointer. Swapping the two members would break this.
SubFolderFileSystem::SubFolderFileSystem(std::unique_ptr<FileSystem> target, const std::string& folder, bool read_only)
    : owned_(std::move(target)), target_(owned_.get()), folder_(normalize_path(folder)), read_only_(read_only) {}

SubFolderFileSystem::~SubFolderFileSystem() = default;

// With the folder a\b, the path c becomes a\b\c. An empty path stands for the folder itself and
// gets no trailing separator, and an empty folder leaves the path as it came, without a leading
// one.
std::string SubFolderFileSystem::inner(const std::string& path) const {
    if (folder_.empty()) return path;
    if (path.empty()) return folder_;
    return folder_ + "\\" + path;
}

bool SubFolderFileSystem::exists(const std::string& path) { return target_->exists(inner(path)); }

bool SubFolderFileSystem::is_dir(const std::string& path) { return target_->is_dir(inner(path)); }

std::string SubFolderFileSystem::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    return target_->locate(inner(path), offset, size);
}

std::string SubFolderFileSystem::system_path(const std::string& path) { return target_->system_path(inner(path)); }

std::string SubFolderFileSystem::full_path(const std::string& path) { return target_->full_path(inner(path)); }

Archive SubFolderFileSystem::open(const std::string& path, const std::string& mode) {
    return target_->open(inner(path), mode);
}

Archive SubFolderFileSystem::open_new(const std::string& path, const std::string& mode) {
    return target_->open_new(inner(path), mode);
}

bool SubFolderFileSystem::make_dir(const std::string& path) { return target_->make_dir(inner(path)); }

bool SubFolderFileSystem::remove(const std::string& path) { return target_->remove(inner(path)); }

bool SubFolderFileSystem::remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) {
    return target_->remove_tree(inner(path), max_depth, spared);
}

bool SubFolderFileSystem::is_link(const std::string& path) { return target_->is_link(inner(path)); }

// Both names are relative to this view, so both need the folder in front.
bool SubFolderFileSystem::rename(const std::string& from, const std::string& to) {
    return target_->rename(inner(from), inner(to));
}

void SubFolderFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                               bool directories) {
    // The directory is normalised before the join, as in beneath; the other requests pass their
    // path to inner as given.
    target_->list(out, inner(normalize_path(dir)), patterns, directories);
}

bool SubFolderFileSystem::is_hidden(const std::string& path) { return target_->is_hidden(inner(path)); }

// The flag can only add a restriction: when it is false, the target's own answer still counts.
bool SubFolderFileSystem::is_read_only() { return read_only_ || target_->is_read_only(); }

uint64_t SubFolderFileSystem::last_write_time(const std::string& path) { return target_->last_write_time(inner(path)); }

uint64_t SubFolderFileSystem::last_change_time(const std::string& path) {
    return target_->last_change_time(inner(path));
}

std::unique_ptr<FileSystem> SubFolderFileSystem::beneath(const std::string& folder) {
    // The target's view already starts at the joined folder, so the wrapper adds none of its own.
    // It is there to own that view and to carry the read-only state, which is asked once, here.
    return std::make_unique<SubFolderFileSystem>(target_->beneath(inner(normalize_path(folder))), std::string(),
                                                 is_read_only());
}

std::unique_ptr<FileSystem> SubFolderFileSystem::answering_view(const std::string& path, FileSystem** holder) {
    // The path only selects the answering view, which still takes paths from the target's root, so
    // folder_ is handed on. read_only_ alone is enough, since the new view asks its own target for
    // the rest.
    return std::make_unique<SubFolderFileSystem>(target_->answering_view(inner(path), holder), folder_, read_only_);
}

}  // namespace kst
