/*
 * Switches a folder's append-only flag on in the constructor and off in the destructor, through
 * the Linux inode flag ioctls.
 */
#include "tests/support/append_only_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace kst::testing {

AppendOnlyFolder::AppendOnlyFolder(std::string folder) : folder_(std::move(folder)) { set_ = change(true); }

AppendOnlyFolder::~AppendOnlyFolder() {
    // Where setting failed there is nothing to undo.
    if (set_) change(false);
}

bool AppendOnlyFolder::change(bool on) const {
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool changed = folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
    // Starts from the flags just read, so the folder's other flags survive.
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    changed = changed && ::ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
    if (folder >= 0) ::close(folder);
    return changed;
}

}  // namespace kst::testing
