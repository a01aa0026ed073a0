#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/descriptor.h"
#include "platform/file_handle.h"

namespace kst::platform {

// New contents for a file, written under a name of their own beside it and put in its place only when finished,
// so that the file is at every moment its old self or the whole new one. The new name is "~" + name + "." +
// process id + "." + number + ".partial", made by the open itself (O_CREAT|O_EXCL|O_NOFOLLOW): a name that is
// taken, by a file or a link, is passed over, never written through. Readers of the old file keep reading it.
class ReplacementFile {
public:
    ReplacementFile() = default;
    // Removes the new file unless it was put in place.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the new file beside the entry `name` of the open folder, which is duplicated and kept for the
    // rename. An existing file must be one this process may write (EACCES otherwise); the new file takes its
    // permission bits. A link there is replaced itself; a folder gives EISDIR and anything else that is not a
    // regular file EINVAL. `access` takes the values of file_constants.h. 0 or the errno.
    int open(int folder, const std::string& name, uint32_t access);
    // The same beside an operating-system path; a link at the path is replaced itself, never written through.
    int open(const std::string& os_path, uint32_t access);

    FileHandle& file() { return file_; }
    const FileHandle& file() const { return file_; }
    // The new file's own name in the folder.
    const std::string& new_name() const { return new_name_; }

    // Flushes the new file to the disk, renames it over the entry and flushes the folder. On failure the new
    // file is removed and the entry left as it was. 0 or the errno.
    int commit();
    // Closes and removes the new file; nothing when there is none.
    void abandon();
    // Called once, right after the new file has been put in place or removed (by commit, abandon or the
    // destructor), so that whoever keeps a picture of the folder can bring it up to date. It must not throw.
    void when_finished(std::function<void()> listener) { finished_ = std::move(listener); }

private:
    void finish();

    Descriptor folder_;
    std::string name_;
    std::string new_name_;
    FileHandle file_;
    std::function<void()> finished_;
};

}  // namespace kst::platform
