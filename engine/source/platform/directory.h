#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/descriptor.h"

struct inotify_event;

namespace kst::platform {

// What the operating system says about one path.
enum class EntryKind {
    missing,
    file,
    directory,
    error
};

struct EntryStatus {
    EntryKind kind = EntryKind::missing;
    uint64_t filetime = 0;  // last write, 100 ns intervals since 1601-01-01 UTC
    int error = 0;          // errno when kind is error
};

// What this thread has asked of the file system to find entries, so that the cost of a look-up can be counted:
// it should grow with the path looked up, never with the size of the folders on the way.
struct LookupWork {
    uint64_t queries = 0;       // calls naming an entry to find: status, open, a folder opened to be read
    uint64_t path_bytes = 0;    // bytes of the names and paths those calls hand to the system to walk
    uint64_t entries_read = 0;  // folder entries read to find or list names
};
const LookupWork& lookup_work();
// Counted by the look-ups of this layer (confined_folder.cpp too).
void note_query(size_t path_bytes);
void note_entries_read(uint64_t entries);

// Follows symbolic links. A missing entry or a missing folder on the way (ENOENT, ENOTDIR) is `missing`.
EntryStatus stat_path(const std::string& os_path);

struct DirectoryEntry {
    std::string name;
    bool is_dir = false;
    bool is_link = false;  // the entry itself is a symbolic link
    uint64_t filetime = 0;
    // Where the system refused to look at or follow the entry (ELOOP for a link that leads round in a loop), the
    // errno of that refusal; 0 otherwise, also for a dangling link.
    int error = 0;
    // A link whose target is missing: listed like a file, but a look-up through it finds nothing.
    bool leads_nowhere = false;
};

// Reads a folder without "." and "..", sorted by ASCII-folded name and then by bytes so that every run sees
// the same order. Returns 0, or the errno of the refusal (ENOENT and ENOTDIR for a missing folder).
int list_directory(const std::string& os_dir, std::vector<DirectoryEntry>& out);
// The same for an open folder; entries are described as they are, a link as a link.
int list_directory_at(int folder, std::vector<DirectoryEntry>& out);
// The entries of a folder whose ASCII-folded name equals the folded name, described and sorted as
// list_directory does: a name's every spelling in case, without describing the rest of the folder.
int list_directory_named(const std::string& os_dir, const std::string& name, std::vector<DirectoryEntry>& out);
// The entry of that name itself, spelled as given, described as list_directory describes it: 0, ENOENT when there is
// none, or the errno of the system's refusal. Reads nothing of the rest of the folder.
int describe_entry(const std::string& os_dir, const std::string& name, DirectoryEntry& out);
// The absolute path of what the path leads to, every link followed; false when it leads nowhere.
bool real_path(const std::string& os_path, std::string& out);

// The identity of a folder (device and inode), for walkers that must not follow a link loop for ever.
struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const FolderIdentity& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};
bool folder_identity(const std::string& os_path, FolderIdentity& out);
// 0 when paths below the folder can be looked up, else the errno of the system's refusal to search it (EACCES for
// a folder without search permission); a folder that is not there is no refusal.
int folder_search_refusal(const std::string& os_dir);

// A folder entry's name longer than the system allows (NAME_MAX bytes): no such entry can exist, so a path
// through it is missing rather than refused (ENAMETOOLONG).
bool name_cannot_exist(const std::string& name);

bool make_directory(const std::string& os_path);
// Opens a folder for the *_at calls; a link in its own place (the path's last component) is refused, not
// followed. Not open when the system refuses.
Descriptor open_folder_without_link(const std::string& os_path);
bool remove_directory(const std::string& os_path);
bool remove_file(const std::string& os_path);
// Whether the entry itself is a symbolic link (the link is not followed; a dangling link counts).
bool is_symbolic_link(const std::string& os_path);
// Whether the link `name` of the open folder leads round in a loop (the system gives up following it).
bool link_loops_at(int folder, const std::string& name);
// Gives a file (or a link) another name, replacing a file of that name; folders are never moved.
bool rename_file(const std::string& os_from, const std::string& os_to);

// Seconds and nanoseconds since the Unix epoch as a Windows-style file time; times before 1601 give 0.
uint64_t to_filetime(int64_t seconds, int64_t nanoseconds);
// A Windows-style file time as seconds and nanoseconds since the Unix epoch.
struct timespec from_filetime(uint64_t filetime);

// Lower-cases A to Z only: the fold that engine paths get.
std::string fold_ascii(const std::string& text);

// Finds an entry of an open folder by name: the exact name first, then the first entry in sorted order whose
// ASCII-folded name equals the folded name. Names that differ only in case cannot both be reached this way.
// Returns 0 and the entry's real name, ENOENT when nothing matches, or another errno. The folder is read to
// match the name; while a FoldedListingScope is alive on the thread, only once (see there).
int find_entry_folded_at(int folder, const std::string& name, std::string& found);

// While one is alive on a thread, find_entry_folded_at keeps what it read of each folder, so that further names
// looked up there cost what the name does rather than another reading of the folder: one document load, with
// its includes and the check of its parse cache, reads a crowded folder once however many of its names are
// missing or written in another case. A folder is known by its identity. The system tells the scope of the names
// made and taken away in a folder held, so a folder changing between look-ups is not read again; where the system
// does not tell, a folder is read again when its change times differ from those it had when read, and a change
// within the same tick of the file system's clock as the reading can go unseen until the scope ends. What is held
// is bounded (`held_limit`, by default `max_held_bytes`): the folders used longest ago make room for a new one; a
// folder whose names do not fit keeps where each name lies in the folder's stream (a look-up reads back the entries
// of its own name), and one of which even that does not fit is refused (EFBIG) until it changes, rather than read
// for each look-up. Scopes nest: an inner one uses the outer one's listings and limit.
class KeptFoldedListings;

class FoldedListingScope {
public:
    static constexpr uint64_t max_held_bytes = 64ull << 20;

    explicit FoldedListingScope(uint64_t held_limit = max_held_bytes);
    // As the scope above, and, unless it is nested or another thread uses `kept` now (or `kept` is null), it also
    // learns from `kept` which names are missing in the folders earlier scopes over it read, and tells it what it
    // reads.
    explicit FoldedListingScope(KeptFoldedListings* kept);
    ~FoldedListingScope();
    FoldedListingScope(const FoldedListingScope&) = delete;
    FoldedListingScope& operator=(const FoldedListingScope&) = delete;

    // What the listings of this thread's scope hold, as charged against its limit; 0 without a scope.
    static uint64_t held_bytes();

    struct Listings;

private:
    Listings* owned_ = nullptr;
    KeptFoldedListings* kept_ = nullptr;
};

// What scopes made over it keep from one to the next of the folders they read, so that many loads from one folder
// read it once rather than once each to learn that a name is missing: of a few folders the system tells of their
// changes, the folded names as hashes, and names made there since, told by the system, added. A name whose hash
// is not among them is missing; any other look-up reads the folder as without these. A folder whose times change
// with nothing told, or whose names made outgrow its room, is forgotten. What it holds is fixed when it is made
// (`kept_hashes` hashes, `kept_folders` folders, one watch each): nothing is allocated afterwards. Used by one
// thread at a time, and must outlive the scopes made over it.
class KeptFoldedListings {
public:
    static constexpr uint32_t kept_folders = 16;
    static constexpr uint32_t kept_hashes = 16384;

    KeptFoldedListings();
    ~KeptFoldedListings();
    KeptFoldedListings(const KeptFoldedListings&) = delete;
    KeptFoldedListings& operator=(const KeptFoldedListings&) = delete;

    struct Folders;

private:
    friend class FoldedListingScope;
    Folders* folders_;
    std::atomic<bool> in_use_{false};
};

// What an owner that holds a copy of folders' names knows of them: while a KnownFolderNamesScope over it is alive on
// a thread, resolve_path asks it before reading a folder for the last component of a path, and a name it knows to be
// missing there in every spelling is missing without the folder being read. Folders on the way are always looked
// at, so that one made since the owner took its copy is still found.
class KnownFolderNames {
public:
    // Whether the folder holds no entry whose ASCII-folded name is `folded`; false when the owner cannot tell.
    virtual bool holds_no_spelling(const FolderIdentity& folder, const std::string& folded) const = 0;

protected:
    ~KnownFolderNames() = default;
};

class KnownFolderNamesScope {
public:
    explicit KnownFolderNamesScope(const KnownFolderNames& known);
    ~KnownFolderNamesScope();
    KnownFolderNamesScope(const KnownFolderNamesScope&) = delete;
    KnownFolderNamesScope& operator=(const KnownFolderNamesScope&) = delete;

private:
    const KnownFolderNames* outer_;
};

// Resolution of a path below a root, one component at a time, without regard to ASCII case.
enum class ResolveStatus {
    found,           // every component exists
    missing_leaf,    // all but the last exist; os_path names the last as asked (to be created)
    missing_parent,  // a folder on the way is missing or not a folder
    error,           // the system refused a query (errno in `error`)
    refused,         // the path leads out of the folder it must stay in (confined_folder.h)
};

struct Resolved {
    ResolveStatus status = ResolveStatus::missing_parent;
    std::string os_path;  // what was found, followed by the remaining components as asked
    EntryStatus entry;    // of the last component when found
    int error = 0;
};

// `base` is the OS path the components are below: empty for the current folder, else ending in "/".
// Components "." and ".." are taken literally (the caller has already cleaned what it must confine), links are
// followed. The walk goes from folder to folder through descriptors, each component handed to the system
// alone, so a look-up costs in proportion to its path. A path of PATH_MAX bytes or more is refused
// (ENAMETOOLONG) as the system refuses it, since callers open the os_path found.
Resolved resolve_path(const std::string& base, const std::vector<std::string>& components);

// Hands each change a non-blocking inotify descriptor has queued to `take`, until none is left. False when the
// descriptor failed (not merely empty): changes may then have gone untold.
bool take_queued_changes(int descriptor, const std::function<void(const inotify_event&)>& take);

}  // namespace kst::platform
