#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/entry_identity.h"
#include "platform/file_handle.h"

namespace kst::platform {

// Whether the open folder (a path-only descriptor serves) takes new names only (append-only, chattr +a): a name made
// there can be neither renamed nor removed again. False when it cannot be told.
bool folder_takes_appends_only(int folder);

// New contents for a file, written into a file of their own in its folder and put in its place only when
// finished, so that the file is at every moment its old self or the whole new one. The new file is made without a
// name (O_TMPFILE), so that a save stopped at any point, a killed process included, leaves nothing beside the
// file. At commit a file that was not there is given its name straight away; an existing one gets the new file
// linked in under a name of its own, "~" + name + "." + process id + "." + number + ".partial", which is then
// renamed over it. Where the file system cannot make a file without a name, or /proc (through which it is named)
// cannot be reached, the new file has that name from the start. The name is made by the link or the open itself
// (O_EXCL, never following a link): a name that is taken, by a file or a link, is passed over, never written
// through. A new file with a name that cannot be removed again (the system refuses) is left behind, and the save
// says so (left_behind()). Readers of the old file keep reading it.
// The replacement takes the old file's permission bits, and its owner and group where the system allows it,
// each on its own: a process that is not privileged keeps its own user, and the file's group when it is a
// member of it.
//
// Where the folder refuses the new file (EACCES, EPERM or EROFS: a folder the user may not write) but the file
// there is a regular one the process may write, the file is written in place instead, as it was before saves
// went beside it: the new contents are held in an anonymous file in memory and copied over the old ones at
// commit. A save that fails or is abandoned still leaves the old file untouched. Before the first old byte is
// overwritten, the commit reserves the blocks of the new size and gives the file that size, so a full disk or
// a file-size limit refuses the save with the old file whole (where the file system cannot reserve blocks, a
// full disk is met during the copy instead; copy-on-write file systems may also run out then). What the
// reservation cannot prevent: a crash, a kill or an I/O error during the copy leaves the file as a mix, the
// new contents up to where the copy stopped and the old ones (then zeros up to the new size) after it; readers
// of the old file see the new contents as they arrive.
//
// A folder that only takes new names (append-only: none may be removed or renamed) could keep neither a name
// beside the file nor the rename: only a new file is saved there, given its name at commit, which never replaces
// a name that appeared meanwhile (EEXIST). A file or link already at the name is refused at the open (EPERM), as
// is a new one where no file without a name can be made: only writing over the file itself could save it there,
// and a stop during that would leave it cut.
class ReplacementFile {
public:
    ReplacementFile() = default;
    // Removes the new file unless it was put in place.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the new file in the folder of the entry `name`, which is duplicated and kept for the commit. An existing file must be one this process may write (EACCES otherwise). A link there is replaced
    // itself, never written through: where the folder takes no new name it is refused, with EPERM in an
    // append-only folder and with the folder's own refusal (EACCES) in one this process may not write. A folder
    // gives EISDIR and anything else that is not a regular file EINVAL. `access` takes the values of
    // file_constants.h. 0 or the errno.
    int open(int folder, const std::string& name, uint32_t access);
    // The same beside an operating-system path; a link at the path is replaced itself, never written through.
    int open(const std::string& os_path, uint32_t access);

    FileHandle& file() { return file_; }
    const FileHandle& file() const { return file_; }
    // The last-write time the new contents carry when put in place, in place of the moment of the commit's last
    // write. A time the system refuses to set fails the commit.
    void give_write_time(const struct timespec& time) { given_write_time_ = time; }
    // The new file's own name in the folder; empty while it has none, and when the file is written in place.
    const std::string& new_name() const { return new_name_; }
    // Whether the folder refused the new file and the file is written in place at commit.
    bool in_place() const { return in_place_.is_open(); }
    // Whether the new file has no name yet.
    bool unnamed() const { return unnamed_; }
    // The name of a new file that the system would not remove when the save ended without it, left in the folder
    // beside the entry; empty when nothing was left. left_behind_error() is the system's reason.
    const std::string& left_behind() const { return left_behind_; }
    int left_behind_error() const { return left_behind_error_; }

    // Flushes the new file to the disk, puts it in the entry's place and flushes the folder. On failure the new
    // file is removed and the entry left as it was. 0 or the errno. A file that was not there at the open is
    // given the entry's name by a link (in an append-only folder EEXIST when that is taken now; elsewhere a name
    // taken meanwhile is replaced as an old file is). Otherwise the new file, named beside the entry, is renamed
    // over it, only while its name still leads to the file this object made: else ESTALE, and what was put there
    // (a user's file or link) stays at that name. In place: reserves the new size (a refusal leaves the file as
    // it was), copies the new contents over the file, cuts it to their size and flushes it. Allocates nothing.
    int commit();
    // Closes and removes the new file, only while its name still leads to it; nothing when there is none.
    void abandon();
    // Called once, right after the new file has been put in place (true; also when a new file in an append-only
    // folder found its name taken) or dropped (false) (by commit, abandon or the destructor), with the name of
    // a new file left behind beside the entry (empty when none), so that whoever keeps a picture of the folder can
    // bring it up to date. It may run in a destructor: it must neither throw nor allocate.
    using FinishedListener = std::function<void(bool placed, const std::string& left_behind)>;
    void when_finished(FinishedListener listener) { finished_ = std::move(listener); }

private:
    // The file `name` itself, opened for writing, when the folder refuses a new name beside it.
    int open_in_place(int folder, const std::string& name, uint32_t access);
    int commit_in_place();
    // The new file under a name of its own beside the entry, made by the open.
    int open_named(const std::string& name, uint32_t access);
    // Links the new file without a name in under the entry's name (a file that was not there) or under a name of
    // its own beside it. Allocates nothing.
    int name_unnamed();
    int link_beside();
    // Renames the new file over the entry while its name still leads to the file this object made.
    int rename_over_entry() const;
    // Takes the room of `size` bytes for the file written in place, changing none of its bytes.
    int reserve_in_place(int64_t size);
    // Gives the open file the time of give_write_time, when one was given. 0 or the errno.
    int stamp_given_write_time(int fd) const;
    // Whether the file written in place takes a given time (0), asked before it is changed; else the errno.
    int may_stamp_in_place() const;
    void finish(bool placed);
    // Lets go of the new file without a name, linked in under the entry's name or not.
    void release_unnamed(bool linked);

    Descriptor folder_;
    std::string name_;
    // How every name of its own beside the entry begins; only a number and ".partial" follow.
    std::string stem_;
    // Room for a name of its own is taken at the open, so that none of these allocate at the commit.
    std::string new_name_;
    std::string left_behind_;
    int left_behind_error_ = 0;
    EntryIdentity made_;  // what new_name_ led to when this object made it
    FileHandle file_;
    FileHandle in_place_;
    bool unnamed_ = false;
    // Whether nothing was at the entry's name at the open: the new file is then linked straight in under it.
    bool new_entry_ = false;
    bool appends_only_ = false;
    struct timespec given_write_time_ = {0, UTIME_OMIT};
    // The buffer that the new contents are copied over the file through, when it is written in place.
    std::vector<unsigned char> copy_piece_;
    FinishedListener finished_;
};

}  // namespace kst::platform
