#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/directory.h"

namespace kst::platform {

bool last_write_time(const std::string& path, FileTime& time) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    time.seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    time.nanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    return true;
}

uint64_t own_status_change_filetime_at(int folder, const std::string& name) {
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return to_filetime(entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec);
}

uint64_t status_change_filetime_at(int folder, const std::string& name) {
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    uint64_t changed = to_filetime(entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec);
    struct stat followed {};
    if (S_ISLNK(entry.st_mode) && ::fstatat(folder, name.c_str(), &followed, 0) == 0) {
        changed = std::max(changed, to_filetime(followed.st_ctim.tv_sec, followed.st_ctim.tv_nsec));
    }
    return changed;
}

uint64_t status_change_filetime(const std::string& path) { return status_change_filetime_at(AT_FDCWD, path); }

}  // namespace kst::platform
