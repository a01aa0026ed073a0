/*
 * Holds the append-only inode flag on a file or folder from construction to destruction, changing
 * it through an opened descriptor.
 */
#include "tests/support/append_only_path.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace kst::testing {

AppendOnlyPath::AppendOnlyPath(std::string path) : path_(std::move(path)) { set_ = change(true); }

AppendOnlyPath::~AppendOnlyPath() {
    if (set_) change(false);
}

bool AppendOnlyPath::change(bool on) const {
    // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK keeps a FIFO from
    // blocking the open.
    const int opened = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool changed = opened >= 0 && ::ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    changed = changed && ::ioctl(opened, FS_IOC_SETFLAGS, &flags) == 0;
    if (opened >= 0) ::close(opened);
    return changed;
}

}  // namespace kst::testing
