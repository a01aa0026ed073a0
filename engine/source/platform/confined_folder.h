#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/directory.h"
#include "platform/file_handle.h"

namespace kst::platform {

// How the symbolic links met on the way to a place are taken.
enum class LinkRule {
    follow,     // every link is followed while it leads to a place inside the folder
    keep_last,  // links on the way are followed so; the last component is the entry itself, link or not
    refuse,     // a link on the way refuses the path; the last component is the entry itself
};

// Where a path below a confined folder leads: the open folder that holds its last component, and that
// component's name there. Every operation works on the entry through the folder's descriptor, so swapping a
// folder on the way for a link after the path was resolved cannot carry it elsewhere.
class Place {
public:
    ResolveStatus status = ResolveStatus::missing_parent;
    Descriptor folder;  // holds the entry (found) or would hold it (missing_leaf)
    std::string name;   // as on disk; as asked when missing; "." when the place is `folder` itself
    EntryStatus entry;  // of the entry when found (the link's own when `link`)
    bool link = false;  // the entry is a link that was not followed
    // The latest status change (100 ns intervals since 1601) of the links followed at the path's last component: a
    // chain of links at the name, any of which retargeted changes only its own status. 0 when none was followed.
    uint64_t links_changed = 0;
    std::string os_path;  // for texts only
    int error = 0;        // errno when status is error

    bool found() const { return status == ResolveStatus::found; }
    bool is_folder() const { return found() && !link && entry.kind == EntryKind::directory; }
    // The place is the confined folder or a folder reached through "..": it has no name to act on.
    bool is_folder_itself() const { return name == "."; }

    // Opens the entry as a regular file (file_constants.h values); creating dispositions make it when missing.
    // A link as the entry is refused (ELOOP), also when the file would be created. 0 or an errno.
    int open_file(uint32_t disposition, uint32_t access, FileHandle& out) const;
    bool make_directory() const;
    // The entry itself: a file, a link (never what it points at) or an empty folder.
    bool remove() const;
    // Gives the entry (not a folder) the other place's name, replacing a file or link there.
    bool rename_to(const Place& target) const;
    // The entries of the folder at this place, links described as links. 0 or an errno.
    int list(std::vector<DirectoryEntry>& out) const;
    // Removes the entry and, for a folder, everything below it, folders first, depth first, each through the
    // descriptor of the folder that holds it. A folder on the way is opened without following links; when it
    // has been replaced by a link or a file in the meantime, that entry goes itself. Entries deeper than
    // `max_depth` below the place, and those whose path below it (ASCII-folded, "\"-separated) is in `spared`,
    // stay, and so do the folders that hold them. True when the entry is gone.
    bool remove_tree(int max_depth, const std::vector<std::string>& spared) const;
};

// A folder of the disk that paths are resolved beneath, one component at a time through descriptors, each
// component found without regard to ASCII case as resolve_path does. Nothing outside can be reached: a ".."
// above the folder, an absolute link that does not name a place inside it, a link that leads out and a chain
// of more than 40 links give `refused`. Links that stay inside are followed as the rule says.
class ConfinedFolder {
public:
    static constexpr int max_links = 40;

    // Opens the folder, following links in its own path: it is the place that the caller chose. An empty
    // path is the current folder. 0 or the errno. A folder that is not there (missing, not a folder, a link in
    // its place, a place that leads out) holds nothing; one that the system would not open (out of descriptors,
    // no permission) answers every path with that error.
    int open(const std::string& os_path);
    // Opens the folder at a place found below another confined folder, without following a link there; a place
    // that the walk could not reach for an error keeps that error.
    int open(const Place& place);
    bool is_open() const { return folder_.is_open(); }
    const std::string& os_path() const { return os_path_; }

    Place locate(const std::vector<std::string>& components, LinkRule rule) const;

private:
    int opened(const std::string& os_path);
    // The components of an absolute link target below the folder; false when it names no place inside.
    bool inside(const std::string& target, std::vector<std::string>& components) const;

    Descriptor folder_;
    int error_ = 0;  // why the folder did not open, when it is there and the system refused it
    std::string os_path_;
    std::vector<std::string> absolute_forms_;  // the folder's absolute path as given and as resolved
};

}  // namespace kst::platform
