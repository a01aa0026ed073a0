#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/entry_identity.h"
#include "platform/file_handle.h"

namespace kst::platform {

// New contents for a file, written under a name of their own beside it and put in its place only when finished,
// so that the file is at every moment its old self or the whole new one. The new name is "~" + name + "." +
// process id + "." + number + ".partial", made by the open itself (O_CREAT|O_EXCL|O_NOFOLLOW): a name that is
// taken, by a file or a link, is passed over, never written through. Readers of the old file keep reading it.
// The replacement takes the old file's permission bits, and its owner and group where the system allows it,
// each on its own: a process that is not privileged keeps its own user, and the file's group when it is a
// member of it.
//
// Where the folder refuses the new name (EACCES, EPERM or EROFS: a folder the user may not write) but the file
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
// beside the file nor the rename: a new file is made without a name in the folder and given its name at
// commit, which never replaces a name that appeared meanwhile (EEXIST). A file or link already at the name is
// refused at the open (EPERM), as is a new one where the file system cannot make a file without a name: only
// writing over the file itself could save it there, and a stop during that would leave it cut.
class ReplacementFile {
public:
    ReplacementFile() = default;
    // Removes the new file unless it was put in place.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the new file beside the entry `name` of the open folder, which is duplicated and kept for the
    // rename. An existing file must be one this process may write (EACCES otherwise). A link there is replaced
    // itself, never written through: where the folder takes no new name it is refused, with EPERM in an
    // append-only folder and with the folder's own refusal (EACCES) in one this process may not write. A folder
    // gives EISDIR and anything else that is not a regular file EINVAL. `access` takes the values of
    // file_constants.h. 0 or the errno.
    int open(int folder, const std::string& name, uint32_t access);
    // The same beside an operating-system path; a link at the path is replaced itself, never written through.
    int open(const std::string& os_path, uint32_t access);

    FileHandle& file() { return file_; }
    const FileHandle& file() const { return file_; }
    // The new file's own name in the folder; empty when the file is written in place.
    const std::string& new_name() const { return new_name_; }
    // Whether the folder refused the new name and the file is written in place at commit.
    bool in_place() const { return in_place_.is_open(); }
    // Whether the new file has no name yet and is given the file's name at commit.
    bool unnamed() const { return unnamed_; }

    // Flushes the new file to the disk, renames it over the entry and flushes the folder. On failure the new
    // file is removed and the entry left as it was. 0 or the errno. Only while the new name still leads to the
    // file this object made: else ESTALE, and what was put there (a user's file or link) stays at that name. In place: reserves the new size (a refusal
    // leaves the file as it was), copies the new contents over the file, cuts it to their size and flushes it.
    // Unnamed: flushes the new file and links it in under the entry's name, EEXIST when that is taken now.
    int commit();
    // Closes and removes the new file, only while its name still leads to it; nothing when there is none.
    void abandon();
    // Called once, right after the new file has been put in place (true; also when a name without one found the
    // name taken) or removed (false) (by commit, abandon or the destructor), so that whoever keeps a picture of the
    // folder can bring it up to date. It may run in a destructor: it must neither throw nor allocate.
    void when_finished(std::function<void(bool)> listener) { finished_ = std::move(listener); }

private:
    // The file `name` itself, opened for writing, when the folder refuses a new name beside it.
    int open_in_place(int folder, const std::string& name, uint32_t access);
    int commit_in_place();
    // The new file made without a name in `folder`, for reading and writing, to be linked in as `name` at
    // commit.
    int open_unnamed(int folder, const std::string& name);
    int commit_unnamed();
    // Takes the room of `size` bytes for the file written in place, changing none of its bytes.
    int reserve_in_place(int64_t size);
    void finish(bool placed);
    // Lets go of the new file without a name, linked in under the entry's name or not.
    void release_unnamed(bool linked);

    Descriptor folder_;
    std::string name_;
    std::string new_name_;
    EntryIdentity made_;  // what new_name_ led to when this object made it
    FileHandle file_;
    FileHandle in_place_;
    bool unnamed_ = false;
    // The buffer that the new contents are copied over the file through, when it is written in place.
    std::vector<unsigned char> copy_piece_;
    std::function<void(bool)> finished_;
};

}  // namespace kst::platform
