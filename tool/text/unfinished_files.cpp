#include "tool/text/unfinished_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/descriptor.h"
#include "platform/entry_identity.h"
#include "platform/replacement_file.h"

namespace sheetcook {

namespace {

using Identity = kst::platform::EntryIdentity;
using kst::platform::Descriptor;
using kst::platform::identity_at;
constexpr auto same = kst::platform::same_entry;

// Something the run made, known by its identity and by that of the folder it was made in, so that it is removed only
// while its name still leads to it: a user's file or folder standing there in its place, or behind a folder link that
// took the place of its folder, is left alone.
struct MadeEntry {
    std::string path;
    std::string folder;
    std::string name;
    Identity folder_identity;
    // The folder's own name was a link when the entry was made: it is followed again, and only then.
    bool folder_was_link = false;
    // The folder an unfinished file was made in, held while the file is: the file is removed there even after the
    // folder was moved away or another took its path. One descriptor for all the files of a folder, so that a run may
    // have more files pending than it has descriptors. A folder the run makes holds the one it is made in only while it
    // is made, so that a chain of new folders needs no more descriptors than one level; not held for what is known by
    // its path alone (the folders the run made, once made, a previous target's kept name).
    std::shared_ptr<const Descriptor> made_in;
    Identity identity;
    // An unfinished file its writer gave up while it could not be removed (the disk refusing it, say): removed
    // by a later clean-up, the end of the run or the stop.
    bool left_behind = false;
    // A file or folder just made whose identity could not be had, nor a file removed again: held open until its
    // identity is had, so that a later clean-up removes it and nothing else. Closed when the entry is let go, however
    // that comes.
    Descriptor held_until_known;
};

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

MadeEntry entry_at(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    MadeEntry entry;
    entry.path = path;
    entry.folder = folder_of(path);
    entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return entry;
}

// Opens the entry's folder for the calls relative to it and notes its identity; not open when it cannot be opened.
Descriptor open_folder_of(MadeEntry& entry) {
    struct stat status {};
    entry.folder_was_link = ::lstat(entry.folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    Descriptor folder(::open(entry.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open() && !identity_at(folder.get(), "", AT_EMPTY_PATH, entry.folder_identity)) return Descriptor();
    return folder;
}

// The folder the entry was made in, for the calls relative to it, while the entry's name there still leads to it: the
// one held since, or else the one its path leads to while that is still the same folder (`opened` then owns it). -1
// otherwise, with `failure` 0 when the folder or the name leads elsewhere, or the system's reason when it cannot be
// told. errno is left as it was. Allocates nothing: the stop calls it.
int folder_while_still_made(const MadeEntry& entry, Descriptor& opened, int& failure) {
    const int saved = errno;
    failure = 0;
    int folder = entry.made_in ? entry.made_in->get() : -1;
    if (folder < 0) {
        opened = Descriptor(
            ::open(entry.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (entry.folder_was_link ? 0 : O_NOFOLLOW)));
        Identity now;
        if (!opened.is_open() || !identity_at(opened.get(), "", AT_EMPTY_PATH, now)) {
            failure = errno;
            errno = saved;
            return -1;
        }
        if (same(now, entry.folder_identity)) folder = opened.get();
    }
    const bool ours =
        folder >= 0 && kst::platform::still_leads_to(folder, entry.name.c_str(), entry.identity, &failure);
    errno = saved;
    return ours ? folder : -1;
}

// Whether a removal that gave `removed` leaves nothing of the run's there to try again: the entry went, or the removal
// found its name gone or leading to another entry (errno of the failure).
bool removed_or_gone(bool removed) { return removed || errno == EEXIST || errno == ENOENT || errno == ENOTDIR; }

// Removes the entry (flags 0 for a file, AT_REMOVEDIR for a folder) only while it is still the one made; true when
// it went, otherwise errno says why (EEXIST when the name leads to another entry). Allocates nothing.
bool remove_if_still_made(const MadeEntry& entry, int flags) {
    int failure = 0;
    Descriptor opened;
    const int folder = folder_while_still_made(entry, opened, failure);
    if (folder < 0) {
        errno = failure != 0 ? failure : EEXIST;
        return false;
    }
    return ::unlinkat(folder, entry.name.c_str(), flags) == 0;
}

// Whether the entry's identity is known, learnt now through the file held open when it was not. Allocates nothing.
bool identity_known(MadeEntry& entry) {
    if (!entry.held_until_known.is_open()) return true;
    if (!identity_at(entry.held_until_known.get(), "", AT_EMPTY_PATH, entry.identity)) return false;
    entry.held_until_known = Descriptor();
    return true;
}

// Removes the entry as remove_if_still_made does, once its identity is known: one that cannot be told yet stays
// (false, errno EAGAIN) for a later clean-up. Allocates nothing.
bool remove_known_if_still_made(MadeEntry& entry, int flags) {
    if (!identity_known(entry)) {
        errno = EAGAIN;
        return false;
    }
    return remove_if_still_made(entry, flags);
}

// Notes the identities of the file `descriptor` opened in `folder`, and of that folder.
bool note_made_file(MadeEntry& entry, int folder, int descriptor) {
    return identity_at(folder, "", AT_EMPTY_PATH, entry.folder_identity) &&
           identity_at(descriptor, "", AT_EMPTY_PATH, entry.identity);
}

// The same entry under another name in its folder (a file renamed beside itself keeps its identity).
MadeEntry renamed_entry(const MadeEntry& entry, const std::string& path) {
    MadeEntry renamed = entry_at(path);
    renamed.folder_identity = entry.folder_identity;
    renamed.folder_was_link = entry.folder_was_link;
    renamed.identity = entry.identity;
    return renamed;
}

struct UnfinishedFiles {
    // Held across each create, rename and removal, so that no file is made after the stop's removal without being
    // removed, and the stop never comes between the renames of one step.
    std::mutex mutex;
    // The unfinished files, by identity: a stop or a failed save removes only what is still the file it made.
    std::vector<MadeEntry> files;
    // Folders the run made, outermost first: the stop removes those it leaves empty.
    std::vector<MadeEntry> made_folders;
    // The folders unfinished files are held in, by identity: the files of one folder share its descriptor.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<const Descriptor>> held_folders;
    // How many of them the last drop of folders no longer held left, and no fewer than a few.
    std::size_t held_folders_after_drop = 8;
    bool stopping = false;
};

// Never destroyed: a signal may stop the run while the program's static objects are being destroyed.
UnfinishedFiles& unfinished_files() {
    static UnfinishedFiles* const files = new UnfinishedFiles;
    return *files;
}

// Made at start-up: the end of a run asks for it, when memory may have run out and stayed out.
[[maybe_unused]] UnfinishedFiles& files_made_at_start = unfinished_files();

// Set before the stop takes the lock, so that the end of the run never slips in between.
std::atomic<bool> stop_begun{false};
std::atomic<void (*)(const std::string&)> created_observer{nullptr};
std::atomic<std::int64_t> records_looked_at{0};
std::atomic<std::size_t> held_folder_entries_now{0};
std::atomic<void (*)(const std::string&, bool)> placed_observer{nullptr};

// Innermost first, so that a folder holding only folders the run made goes too; rmdir leaves any that hold a file.
void remove_every_made_folder(UnfinishedFiles& files) {
    for (auto made = files.made_folders.rbegin(); made != files.made_folders.rend(); ++made) {
        remove_known_if_still_made(*made, AT_REMOVEDIR);
    }
}

// The stop that began ends the process by its signal; the calling thread has nothing more to do.
[[noreturn]] void wait_for_the_stop(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    for (;;) {
        ::pause();
    }
}

int link_at(int from_folder, const char* from, int to_folder, const char* to) {
    return ::linkat(from_folder, from, to_folder, to, 0);
}

std::atomic<int (*)(int, const char*, int, const char*)> link_call{&link_at};
std::atomic<int (*)(int, const char*, int, const char*)> rename_call{&::renameat};

int link_file(int from_folder, const char* from, int to_folder, const char* to) {
    return link_call.load()(from_folder, from, to_folder, to);
}
int rename_file(int from_folder, const char* from, int to_folder, const char* to) {
    return rename_call.load()(from_folder, from, to_folder, to);
}

// How many names beside a target are tried for keeping it: each is passed over only when it is taken.
constexpr int kept_name_attempts = 256;

// The longest suffix unfinished_name_into adds: ".<pid>-<counter>.partial".
constexpr std::size_t unfinished_suffix_room = 1 + 10 + 1 + 10 + 8;

// Writes a new unfinished name beside `target` into `path`, which allocates nothing when it has room for the target
// and the suffix.
void unfinished_name_into(const std::string& target, std::string& path) {
    static std::atomic<unsigned> counter{0};
    char suffix[unfinished_suffix_room + 1];
    const int length =
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.partial", static_cast<long>(::getpid()), counter.fetch_add(1));
    const auto suffix_length = static_cast<std::size_t>(length);
    // A name that is already close to the longest a folder entry may be is shortened before the suffix, since the
    // suffix alone keeps it unique: any target the file system can hold must also be writable.
    const std::size_t slash = target.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t kept = target.size();
    if (kept - name_start + suffix_length > NAME_MAX) kept = name_start + (NAME_MAX - suffix_length);
    path.assign(target, 0, kept);
    path.append(suffix, suffix_length);
}

// What stood at a target before it was replaced, so that it can be put back. Made with room for every name it may
// take before the first target is renamed, so that keeping a target and undoing the step allocate nothing.
struct KeptTarget {
    explicit KeptTarget(const std::string& target) {
        entry.folder = folder_of(target);
        entry.path.reserve(target.size() + unfinished_suffix_room);
        entry.name.reserve(target.size() + unfinished_suffix_room);
    }
    bool held = false;    // the target held a file, now kept at entry.path
    bool linked = false;  // a second name of it (the target still stands), rather than the target moved away
    // Moved aside and neither known there nor moved back: it is only told where it is, never moved again.
    bool unknown = false;
    int unknown_error = 0;  // why it could not be moved back
    MadeEntry entry;        // the kept name, in the target's folder, and what it leads to
};

// A folder of a step's targets, opened before the first rename and held until the step is done: keeping a target,
// telling whether a name there still leads to what was left there, putting it back and removing it need no new
// descriptor, when none may be had (every one in use by other work of the run). One for each folder of the step.
struct HeldFolder {
    std::string path;
    Descriptor descriptor;
    Identity identity;
    // The folder's own name was a link when it was opened: it is followed again, and only then.
    bool was_link = false;
};

// The folder of each move's target, opened once per folder; false (errno why, `failed` the first move whose folder
// cannot be had) when one cannot be opened.
bool hold_folders(const std::vector<FileMove>& moves, std::vector<HeldFolder>& folders,
                  std::vector<std::size_t>& of_move, std::size_t& failed) {
    folders.reserve(moves.size());
    of_move.reserve(moves.size());
    // Each folder's place in `folders`, by path.
    std::unordered_map<std::string, std::size_t> held;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        std::string path = folder_of(moves[i].second);
        const auto [place, added] = held.try_emplace(path, folders.size());
        if (!added) {
            of_move.push_back(place->second);
            continue;
        }
        MadeEntry entry;
        entry.folder = std::move(path);
        Descriptor descriptor = open_folder_of(entry);
        if (!descriptor.is_open()) {
            failed = i;
            return false;
        }
        of_move.push_back(folders.size());
        folders.push_back(
            {std::move(entry.folder), std::move(descriptor), entry.folder_identity, entry.folder_was_link});
    }
    return true;
}

// The name of a path's entry in its folder. Allocates nothing.
const char* entry_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Whether the held folder is still the one its path leads to. When not, `failure` is 0 when another folder is there,
// or the system's reason when that cannot be told. errno is left as it was. Opens nothing and allocates nothing.
bool held_folder_at_its_path(const HeldFolder& folder, int& failure) {
    const int saved = errno;
    failure = 0;
    struct statx status {};
    const bool there =
        ::statx(AT_FDCWD, folder.path.c_str(), folder.was_link ? 0 : AT_SYMLINK_NOFOLLOW, STATX_INO, &status) == 0;
    if (!there) failure = errno;
    errno = saved;
    // The held folder keeps its inode from going to another folder, so its number tells it.
    return there && makedev(status.stx_dev_major, status.stx_dev_minor) == folder.identity.device &&
           status.stx_ino == folder.identity.inode;
}

// Whether the entry, made in the held folder, is still at its name there, told through the folder wherever its path
// leads now. When not, `failure` is 0 when something else is there, or the system's reason when that cannot be told.
// errno is left as it was. Opens nothing and allocates nothing.
bool still_in_held_folder(const HeldFolder& folder, const MadeEntry& entry, int& failure) {
    failure = 0;
    return same(entry.folder_identity, folder.identity) &&
           kst::platform::still_leads_to(folder.descriptor.get(), entry.name.c_str(), entry.identity, &failure);
}

// Removes the entry, made in the held folder, only while it is still there, wherever the folder's path leads now;
// true when it went, otherwise errno says why (EEXIST when the name leads to another entry). Allocates nothing.
bool remove_if_still_made_in(const HeldFolder& folder, const MadeEntry& entry) {
    int failure = 0;
    if (!still_in_held_folder(folder, entry, failure)) {
        errno = failure != 0 ? failure : EEXIST;
        return false;
    }
    return ::unlinkat(folder.descriptor.get(), entry.name.c_str(), 0) == 0;
}

// Gives the kept entry its next name beside the target. Allocates nothing.
void name_kept(const std::string& target, KeptTarget& kept) {
    unfinished_name_into(target, kept.entry.path);
    kept.entry.name.assign(entry_name(kept.entry.path));
}

// Notes what the kept name leads to, through its folder, held since before the first target was kept: no descriptor
// is needed now, when one may not be had.
bool note_kept(KeptTarget& kept, const HeldFolder& folder) {
    return identity_at(folder.descriptor.get(), kept.entry.name.c_str(), 0, kept.entry.identity);
}

// In a sticky folder only the owner of a file or of the folder may rename or remove it, though others may write it
// and link to it: a second name this run made there could then outlive a rename the folder refuses. There the file
// is moved aside instead, and the move itself says whether this run may replace it. A folder that cannot be read
// counts as sticky.
bool link_can_be_removed(int folder, const struct stat& file) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return false;
    const uid_t user = ::geteuid();
    return (status.st_mode & S_ISVTX) == 0 || user == file.st_uid || user == status.st_uid;
}

// Keeps the file at the target under a new name beside it: as a hard link, so that the target never goes missing,
// or, where the file system has none or the link could outlive a refused rename, moved there, onto a name this
// process made first, so that the move replaces nothing of anyone else's. A folder at the target is not kept:
// nothing is renamed over it. Every step on the target and its kept name goes through the held folder, so that a
// folder put at its path meanwhile is never touched. Allocates nothing: `kept` has room for its names.
bool keep_target(const std::string& target, KeptTarget& kept, const HeldFolder& folder) {
    const int at = folder.descriptor.get();
    const char* const name = entry_name(target);
    struct stat status {};
    if (::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (S_ISDIR(status.st_mode)) {
        return true;
    }
    kept.entry.folder_identity = folder.identity;
    kept.entry.folder_was_link = folder.was_link;
    const bool may_link = link_can_be_removed(at, status);
    for (int attempt = 0; attempt < kept_name_attempts; ++attempt) {
        name_kept(target, kept);
        if (may_link) {
            if (link_file(at, name, at, kept.entry.name.c_str()) == 0) {
                if (note_kept(kept, folder)) {
                    kept.held = true;
                    kept.linked = true;
                    return true;
                }
                const int error = errno;
                ::unlinkat(at, kept.entry.name.c_str(), 0);
                errno = error;
                return false;
            }
            if (errno == EEXIST) {
                continue;
            }
        }
        const int placeholder =
            ::openat(at, kept.entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int open_error = errno;
        const bool noted = placeholder >= 0 && note_made_file(kept.entry, at, placeholder);
        if (placeholder < 0) {
            if (open_error == EEXIST || open_error == ELOOP) continue;
            errno = open_error;
            return false;
        }
        // Held open until the move is decided, so that its inode cannot go to another file meanwhile.
        if (noted && rename_file(at, name, at, kept.entry.name.c_str()) == 0) {
            ::close(placeholder);
            // The placeholder's name now leads to the target moved there.
            if (note_kept(kept, folder)) {
                kept.held = true;
                kept.linked = false;
                return true;
            }
            // Not known, so not to be moved again later: moved back at once, onto a name nothing has taken; where
            // that fails too, the step's failure says where it is.
            const int error = errno;
            if (::renameat2(at, kept.entry.name.c_str(), at, entry_name(target), RENAME_NOREPLACE) != 0) {
                kept.held = true;
                kept.linked = false;
                kept.unknown = true;
                kept.unknown_error = errno;
            }
            errno = error;
            return false;
        }
        const int error = errno;
        // Just made and still held open: removed again through the same folder. One that cannot be is left behind
        // for a later clean-up, held open until it can be told when it is not known yet.
        const bool removed = noted ? removed_or_gone(remove_if_still_made_in(folder, kept.entry))
                                   : ::unlinkat(at, kept.entry.name.c_str(), 0) == 0;
        kept.entry.left_behind = !removed;
        if (removed || noted) {
            ::close(placeholder);
        } else {
            kept.entry.held_until_known = Descriptor(placeholder);
        }
        errno = error;
        return false;
    }
    errno = EEXIST;
    return false;
}

// The unfinished name of this thread's last refused move, and the system's reason when the check itself failed
// (0 when the name leads to another file). Plain arrays: a thread-local with a destructor is registered on first use,
// and the C library ends the process when it has no memory for that.
thread_local char refused_name[PATH_MAX];
thread_local int refused_error = 0;

void forget_refused_move() { refused_name[0] = '\0'; }

void note_refused_move(const std::string& unfinished, int error) {
    const std::size_t length = std::min(unfinished.size(), sizeof refused_name - 1);
    unfinished.copy(refused_name, length);
    refused_name[length] = '\0';
    refused_error = error;
}

// Renames the run's unfinished file onto its target only while its name still leads to the file the run made there
// (through the folder it was made in), so that a user's file put at that name is never moved: the move fails with
// ESTALE. The target is reached through its held folder, the file through the folder it was told in. Nothing is
// checked after the rename: a file at the target then may be a user's saved there since, and nothing tells it from one
// swapped in between the check and the rename, so neither is moved.
bool rename_made_file(const MadeEntry* made, const HeldFolder& folder, const std::string& from, const std::string& to) {
    if (made != nullptr) {
        int failure = 0;
        // Made beside its target, so told through the target's folder, held; made elsewhere, through its own.
        const bool beside = made->folder == folder.path;
        if (beside && !held_folder_at_its_path(folder, failure)) {
            // Another folder took the place of the target's: that is what is told.
            note_refused_move(folder.path, failure);
            errno = ESTALE;
            return false;
        }
        // Made elsewhere: moved from the folder it was told in, never from whatever its path leads to now.
        Descriptor opened;
        const int made_in = beside ? (still_in_held_folder(folder, *made, failure) ? folder.descriptor.get() : -1)
                                   : folder_while_still_made(*made, opened, failure);
        if (made_in < 0) {
            note_refused_move(from, failure);
            errno = ESTALE;
            return false;
        }
        return rename_file(made_in, made->name.c_str(), folder.descriptor.get(), entry_name(to)) == 0;
    }
    return rename_file(AT_FDCWD, from.c_str(), folder.descriptor.get(), entry_name(to)) == 0;
}

// Appends the pieces to `text` within the room it was given: the undo allocates nothing.
void say(std::string& text, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        text.append(piece.data(), std::min(piece.size(), text.capacity() - text.size()));
    }
}

// The room the undo's texts may take for one target.
std::size_t undo_text_room(const std::string& target) { return 2 * (2 * target.size() + unfinished_suffix_room + 160); }

// How a text names where something the run left is: still there, gone (something else is there, or nothing: the
// check was made), or not to be told (the check itself failed, `failure` its reason).
std::string_view where(bool there, int failure, std::string_view at, std::string_view no_longer_at,
                       std::string_view may_be_at) {
    // A file where a folder of the path was leads nowhere as surely as a missing name.
    return there ? at : failure == 0 || failure == ENOENT || failure == ENOTDIR ? no_longer_at : may_be_at;
}

// Undoes keep_target for a target that was not replaced after all: a second name of it goes, a file moved aside goes
// back (only while the kept name still leads to it, and only onto a name nothing has taken meanwhile); when that
// fails, says what is where. Allocates nothing.
void undo_keep(const std::string& target, const KeptTarget& kept, const HeldFolder& folder, std::string& not_put_back) {
    if (!kept.held) return;
    if (kept.unknown) {
        say(not_put_back, {target, " is not put back and the previous one is ", kept.entry.path, " (",
                           std::strerror(kept.unknown_error), ")"});
        return;
    }
    int failure = 0;
    // Told through the held folder: what the step changed there is given back even when another folder took its
    // path meanwhile.
    const bool ours = still_in_held_folder(folder, kept.entry, failure);
    const int at = folder.descriptor.get();
    if (ours &&
        (kept.linked ? ::unlinkat(at, kept.entry.name.c_str(), 0)
                     : ::renameat2(at, kept.entry.name.c_str(), at, entry_name(target), RENAME_NOREPLACE)) == 0) {
        return;
    }
    const char* const error = std::strerror(ours ? errno : failure != 0 ? failure : EEXIST);
    if (kept.linked) {
        say(not_put_back,
            {target, " is as it was and a second name of it ",
             where(ours, failure, "is ", "is no longer at ", "may still be at "), kept.entry.path, " (", error, ")"});
    } else {
        say(not_put_back,
            {target, " is not put back and the previous one ",
             where(ours, failure, "is ", "is no longer at ", "may still be at "), kept.entry.path, " (", error, ")"});
    }
}

// Puts back what stood at the target before a file was renamed onto it; when that fails, says what is where.
// `placed` is this run's file at the target: only while the target still leads to it is it removed or replaced.
// Allocates nothing.
void restore_target(const std::string& target, const KeptTarget& kept, const MadeEntry& placed,
                    const HeldFolder& folder, std::string& not_put_back) {
    bool restored = false;
    int placed_failure = 0;
    int kept_failure = 0;
    // Told through the held folder, as in undo_keep.
    const bool ours = still_in_held_folder(folder, placed, placed_failure);
    // The previous file goes back only while its kept name still leads to it: a user's file put there stays.
    const bool kept_there = !kept.held || still_in_held_folder(folder, kept.entry, kept_failure);
    if (!ours || !kept_there) {
        errno = placed_failure != 0 ? placed_failure : kept_failure != 0 ? kept_failure : EEXIST;
    } else if (!kept.held) {
        restored = ::unlinkat(folder.descriptor.get(), entry_name(target), 0) == 0 || errno == ENOENT;
    } else {
        restored = rename_file(folder.descriptor.get(), kept.entry.name.c_str(), folder.descriptor.get(),
                               entry_name(target)) == 0;
    }
    if (restored) return;
    const char* const error = std::strerror(errno);
    say(not_put_back, {not_put_back.empty() ? "" : "; ", target,
                       where(ours, placed_failure, " holds this run's file and ",
                             " no longer holds this run's file and ", " may still hold this run's file and ")});
    if (!kept.held) {
        say(not_put_back, {"held none before"});
    } else {
        say(not_put_back, {where(kept_there, kept_failure, "the previous one is ", "the previous one is no longer at ",
                                 "the previous one may still be at "),
                           kept.entry.path});
    }
    say(not_put_back, {" (", error, ")"});
}

}  // namespace

std::string unfinished_path_for(const std::string& target) {
    std::string path;
    path.reserve(target.size() + unfinished_suffix_room);
    unfinished_name_into(target, path);
    return path;
}

namespace {

// Forgets the folders no file is held in any more, once they may be as many as those held: a run writes to many more
// folders than it has files pending, and the cost of each drop is paid by the folders added since the last.
void drop_folders_no_longer_held(UnfinishedFiles& files) {
    if (files.held_folders.size() >= 2 * files.held_folders_after_drop) {
        for (auto folder = files.held_folders.begin(); folder != files.held_folders.end();) {
            folder = folder->second.expired() ? files.held_folders.erase(folder) : std::next(folder);
        }
        files.held_folders_after_drop = std::max<std::size_t>(8, files.held_folders.size());
    }
    held_folder_entries_now.store(files.held_folders.size(), std::memory_order_relaxed);
}

// Gives the entry the descriptor of its folder held for the run's other files there, or else holds the one opened
// now for them; false (errno why) when the folder cannot be opened. The map's entries of folders no longer held are
// taken over by the next folder of their identity.
bool hold_folder_of(UnfinishedFiles& files, MadeEntry& entry) {
    Descriptor opened = open_folder_of(entry);
    if (!opened.is_open()) return false;
    std::weak_ptr<const Descriptor>& held =
        files.held_folders[{entry.folder_identity.device, entry.folder_identity.inode}];
    entry.made_in = held.lock();
    if (entry.made_in) return true;
    entry.made_in = std::make_shared<const Descriptor>(std::move(opened));
    held = entry.made_in;
    drop_folders_no_longer_held(files);
    return true;
}

// Room for one more record, grown by doubling: a run records its files one at a time, thousands of them.
void make_room_for_one(std::vector<MadeEntry>& records) {
    if (records.size() == records.capacity()) records.reserve(std::max<std::size_t>(16, 2 * records.capacity()));
}

// Records a new entry at `path` and makes it through `make`, given the record: everything the record needs (its room,
// the folder it is made in, held) is had before, so that none made goes unrecorded, and the record goes again when
// `make` gives false (errno why). The record of what was made, or null (errno why).
template <typename Make>
MadeEntry* record_and_make(UnfinishedFiles& files, std::vector<MadeEntry>& records, const std::string& path,
                           Make make) {
    MadeEntry entry = entry_at(path);
    make_room_for_one(records);
    if (!hold_folder_of(files, entry)) return nullptr;
    // Recorded before it is made, in the room had above.
    records.push_back(std::move(entry));
    if (make(records.back())) return &records.back();
    const int error = errno;
    records.pop_back();
    errno = error;
    return nullptr;
}

}  // namespace

int create_unfinished_file(const std::string& path, int flags, mode_t mode) {
    forget_refused_move();
    UnfinishedFiles& files = unfinished_files();
    int descriptor = -1;
    {
        std::unique_lock<std::mutex> lock(files.mutex);
        if (files.stopping) {
            wait_for_the_stop(lock);
        }
        MadeEntry* record = nullptr;
        try {
            record = record_and_make(files, files.files, path, [&](const MadeEntry& made) {
                // A folder that only takes new entries would let the file be made but never put in place nor
                // removed: refused on the very folder it would be made in, whatever its path leads to now.
                if (kst::platform::folder_takes_appends_only(made.made_in->get())) {
                    errno = EPERM;
                    return false;
                }
                descriptor = ::openat(made.made_in->get(), made.name.c_str(), flags, mode);
                return descriptor >= 0;
            });
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return -1;
        }
        if (record == nullptr) return -1;
        MadeEntry& made = *record;
        const int folder = made.made_in->get();
        if (!note_made_file(made, folder, descriptor)) {
            const int error = errno;
            // Just made and not known: removed again through the same folder, or, where that fails too, held open
            // until a later clean-up can tell it and remove it.
            if (::unlinkat(folder, made.name.c_str(), 0) == 0) {
                ::close(descriptor);
                files.files.pop_back();
            } else {
                made.held_until_known = Descriptor(descriptor);
                made.left_behind = true;
            }
            errno = error;
            return -1;
        }
    }
    if (auto* const observe = created_observer.load()) {
        observe(path);
    }
    return descriptor;
}

namespace {

std::vector<MadeEntry>::iterator unfinished_entry(UnfinishedFiles& files, const std::string& path) {
    return std::find_if(files.files.begin(), files.files.end(), [&](const MadeEntry& made) {
        records_looked_at.fetch_add(1, std::memory_order_relaxed);
        return made.path == path;
    });
}

// Removes the unfinished files their writers gave up. Only one that is gone or that its name no longer leads to is
// forgotten unremoved: any other failure may pass, and the file would otherwise stay for good.
void remove_left_behind(UnfinishedFiles& files) {
    files.files.erase(std::remove_if(files.files.begin(), files.files.end(),
                                     [](MadeEntry& file) {
                                         records_looked_at.fetch_add(1, std::memory_order_relaxed);
                                         return file.left_behind &&
                                                removed_or_gone(remove_known_if_still_made(file, 0));
                                     }),
                      files.files.end());
}

void forget(UnfinishedFiles& files, const std::string& path) {
    const auto made = unfinished_entry(files, path);
    if (made == files.files.end()) return;
    files.files.erase(made);
}

// This run's unfinished file of each move (null where it has none) and what it is at the move's target, found in one
// pass over the records: the first record of each unfinished name.
void find_made_files(UnfinishedFiles& files, const std::vector<FileMove>& moves, std::vector<const MadeEntry*>& made,
                     std::vector<MadeEntry>& placed) {
    std::unordered_map<std::string_view, std::size_t> move_of;
    for (std::size_t i = 0; i < moves.size(); ++i) move_of.try_emplace(moves[i].first, i);
    for (const MadeEntry& file : files.files) {
        records_looked_at.fetch_add(1, std::memory_order_relaxed);
        const auto move = move_of.find(file.path);
        if (move == move_of.end() || made[move->second] != nullptr) continue;
        made[move->second] = &file;
        placed[move->second] = renamed_entry(file, moves[move->second].second);
    }
}

// Forgets the records marked, keeping the others in their order. Allocates nothing.
void forget_those_put_in_place(UnfinishedFiles& files, const std::vector<bool>& put_in_place) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.files.size(); ++i) {
        if (put_in_place[i]) continue;
        if (kept != i) files.files[kept] = std::move(files.files[i]);
        ++kept;
    }
    files.files.erase(files.files.begin() + static_cast<std::ptrdiff_t>(kept), files.files.end());
}

// Records the name a previous target was kept by, or was to be moved to, when it could not be removed: tried again
// by every later clean-up, the end of the run and the stop. In the room had before the step began: allocates nothing.
void record_if_left_behind(UnfinishedFiles& files, KeptTarget& kept) {
    if (kept.entry.left_behind) files.files.push_back(std::move(kept.entry));
}

}  // namespace

std::string_view refused_move(int& error) noexcept {
    error = refused_error;
    return refused_name;
}

void forget_unfinished_file(const std::string& path) {
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    forget(files, path);
}

void remove_unfinished_file(const std::string& path) {
    const int saved = errno;
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    const auto made = unfinished_entry(files, path);
    // Once stopping, the stop has removed it already.
    if (files.stopping) {
        if (made != files.files.end()) files.files.erase(made);
        return;
    }
    if (made != files.files.end()) made->left_behind = true;
    // Those an earlier clean-up could not remove are tried again with it.
    remove_left_behind(files);
    errno = saved;
}

void give_up_unfinished_files(std::vector<FileMove>& moves) {
    const int saved = errno;
    std::sort(moves.begin(), moves.end(), [](const FileMove& a, const FileMove& b) { return a.first < b.first; });
    const auto given_up = [&moves](const MadeEntry& made) {
        const auto move = std::lower_bound(moves.begin(), moves.end(), made.path,
                                           [](const FileMove& a, const std::string& path) { return a.first < path; });
        return move != moves.end() && move->first == made.path;
    };
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    // Once stopping, the stop has removed them already.
    if (!files.stopping) {
        for (MadeEntry& made : files.files) {
            if (given_up(made)) made.left_behind = true;
        }
        // Those an earlier clean-up could not remove are tried again with them.
        remove_left_behind(files);
    }
    errno = saved;
}

void remove_files_left_behind() {
    const int saved = errno;
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    if (!files.stopping) remove_left_behind(files);
    errno = saved;
}

bool put_unfinished_files_in_place(const std::vector<FileMove>& moves, std::size_t& failed) {
    std::string not_put_back;
    return put_unfinished_files_in_place(moves, failed, not_put_back);
}

bool put_unfinished_files_in_place(const std::vector<FileMove>& moves, std::size_t& failed, std::string& not_put_back) {
    not_put_back.clear();
    forget_refused_move();
    UnfinishedFiles& files = unfinished_files();
    std::unique_lock<std::mutex> lock(files.mutex);
    if (files.stopping) {
        wait_for_the_stop(lock);
    }
    // Everything the renames and their undo need is made before the first rename: memory that runs out meanwhile
    // leaves every target as it was, and none that runs out later can stop the undo halfway, nor can descriptors
    // that are all in use by then.
    std::vector<HeldFolder> folders;
    std::vector<std::size_t> folder_of_move;
    if (!hold_folders(moves, folders, folder_of_move, failed)) {
        return false;
    }
    // Room to record the names the previous targets were kept by that cannot be removed (record_if_left_behind);
    // made before the pointers into the records are taken.
    files.files.reserve(files.files.size() + moves.size());
    std::vector<KeptTarget> kept;
    kept.reserve(moves.size());
    // This run's file at each unfinished name and at each target, known by the identity it had as an unfinished file.
    std::vector<const MadeEntry*> made(moves.size(), nullptr);
    std::vector<MadeEntry> placed(moves.size());
    std::size_t undo_room = 0;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        kept.emplace_back(moves[i].second);
        undo_room += undo_text_room(moves[i].second);
    }
    find_made_files(files, moves, made, placed);
    // Which records the step puts in place, to be forgotten together once it is done.
    std::vector<bool> put_in_place(files.files.size(), false);
    not_put_back.reserve(undo_room);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [from, to] = moves[i];
        const HeldFolder& folder = folders[folder_of_move[i]];
        if (!keep_target(to, kept[i], folder) || !rename_made_file(made[i], folder, from, to)) {
            const int error = errno;
            undo_keep(to, kept[i], folder, not_put_back);
            // The targets renamed before get back what they held, the last one first.
            for (std::size_t j = i; j-- > 0;) {
                restore_target(moves[j].second, kept[j], placed[j], folders[folder_of_move[j]], not_put_back);
            }
            record_if_left_behind(files, kept[i]);
            failed = i;
            errno = error;
            return false;
        }
        if (auto* const observe = placed_observer.load()) {
            observe(to, i + 1 == moves.size());
        }
    }
    for (const MadeEntry* const file : made) {
        if (file != nullptr) put_in_place[static_cast<std::size_t>(file - files.files.data())] = true;
    }
    forget_those_put_in_place(files, put_in_place);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (kept[i].held && !removed_or_gone(remove_if_still_made_in(folders[folder_of_move[i]], kept[i].entry))) {
            kept[i].entry.left_behind = true;
        }
        record_if_left_behind(files, kept[i]);
    }
    return true;
}

void remove_unfinished_files() {
    stop_begun = true;
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    files.stopping = true;
    for (MadeEntry& made : files.files) remove_known_if_still_made(made, 0);
    files.files.clear();
    remove_every_made_folder(files);
}

namespace {

// Removes the folders recorded after the first `kept`, innermost first, for a call that could not make them all; one
// that cannot be removed now stays known, for the stop. errno is left as it was. Allocates nothing.
void take_back_folders_made_since(UnfinishedFiles& files, std::size_t kept) {
    const int saved = errno;
    for (std::size_t i = files.made_folders.size(); i-- > kept;) {
        MadeEntry& made = files.made_folders[i];
        if (removed_or_gone(remove_known_if_still_made(made, AT_REMOVEDIR))) {
            files.made_folders.erase(files.made_folders.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    errno = saved;
}

// The folders not there yet of `folders`, made and recorded; as make_folders, but what was made is left as it is
// when one fails.
int make_each_folder(UnfinishedFiles& files, const std::vector<std::string>& folders) {
    const auto make = [](const MadeEntry& made) {
        return ::mkdirat(made.made_in->get(), made.name.c_str(), 0777) == 0;
    };
    for (const std::string& path : folders) {
        MadeEntry* const record = record_and_make(files, files.made_folders, path, make);
        if (record == nullptr) {
            // Made by someone else meanwhile: theirs, and there for the files.
            if (errno == EEXIST) continue;
            return errno;
        }
        MadeEntry& made = *record;
        // Let go of at the end of this step: a folder once made is known by its path.
        const std::shared_ptr<const Descriptor> made_in = std::move(made.made_in);
        const Descriptor& folder = *made_in;
        if (!identity_at(folder.get(), made.name.c_str(), 0, made.identity)) {
            const int error = errno;
            // Just made and not known: held until a later clean-up can tell it, or, where it cannot even be held,
            // removed again through the same folder.
            made.held_until_known =
                Descriptor(::openat(folder.get(), made.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.held_until_known.is_open()) continue;
            if (::unlinkat(folder.get(), made.name.c_str(), AT_REMOVEDIR) == 0) files.made_folders.pop_back();
            return error;
        }
    }
    return 0;
}

}  // namespace

int make_folders(const std::vector<std::string>& folders) {
    UnfinishedFiles& files = unfinished_files();
    std::unique_lock<std::mutex> lock(files.mutex);
    if (files.stopping) {
        wait_for_the_stop(lock);
    }
    // A call that fails leaves no folder of its own behind: the run goes on as it would have gone before it.
    const std::size_t made_before = files.made_folders.size();
    int failure = 0;
    try {
        failure = make_each_folder(files, folders);
    } catch (...) {
        take_back_folders_made_since(files, made_before);
        throw;
    }
    if (failure != 0) take_back_folders_made_since(files, made_before);
    return failure;
}

namespace {

// A folder is made under its path with "\\" taken as "/".
bool same_path(const std::string& made, const std::string& path) {
    return made.size() == path.size() && std::equal(made.begin(), made.end(), path.begin(),
                                                    [](char a, char b) { return a == b || (a == '/' && b == '\\'); });
}

}  // namespace

void remove_made_folder(const std::string& path) {
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    // Once stopping, the stop has removed it already.
    if (files.stopping) return;
    for (auto made = files.made_folders.rbegin(); made != files.made_folders.rend(); ++made) {
        if (same_path(made->path, path)) {
            if (remove_known_if_still_made(*made, AT_REMOVEDIR)) {
                files.made_folders.erase(std::next(made).base());
            }
            return;
        }
    }
}

void wait_for_stop_in_progress() {
    UnfinishedFiles& files = unfinished_files();
    std::unique_lock<std::mutex> lock(files.mutex);
    if (files.stopping || stop_begun) {
        wait_for_the_stop(lock);
    }
}

bool stop_has_begun() { return stop_begun; }

std::int64_t unfinished_records_looked_at() { return records_looked_at.load(std::memory_order_relaxed); }

std::size_t held_folder_entries() { return held_folder_entries_now.load(std::memory_order_relaxed); }

void observe_unfinished_files(void (*observe)(const std::string& path)) { created_observer.store(observe); }

void observe_files_put_in_place(void (*observe)(const std::string& target, bool last)) {
    placed_observer.store(observe);
}

void use_placing_calls(int (*link)(int, const char*, int, const char*),
                       int (*rename)(int, const char*, int, const char*)) {
    link_call.store(link != nullptr ? link : &link_at);
    rename_call.store(rename != nullptr ? rename : &::renameat);
}

}  // namespace sheetcook
