#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/directory.h"

namespace kst::platform {

namespace {

// The most links one name is followed through, as the system itself follows them.
constexpr int max_followed_links = 40;

}  // namespace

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
    // Every link of a chain at the name counts: one retargeted halfway changes only its own status, and the file it
    // now names keeps its own older one. Beyond the system's own limit of links the name is not followed at all.
    std::string step = name;
    for (int links = 0; S_ISLNK(entry.st_mode) && links < max_followed_links; ++links) {
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(folder, step.c_str(), target, sizeof target - 1);
        if (length < 0) break;
        target[length] = '\0';
        const size_t slash = step.rfind('/');
        step =
            target[0] == '/' || slash == std::string::npos ? std::string(target) : step.substr(0, slash + 1) + target;
        if (::fstatat(folder, step.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) break;
        changed = std::max(changed, to_filetime(entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec));
    }
    struct stat followed {};
    if (::fstatat(folder, name.c_str(), &followed, 0) == 0) {
        changed = std::max(changed, to_filetime(followed.st_ctim.tv_sec, followed.st_ctim.tv_nsec));
    }
    return changed;
}

uint64_t status_change_filetime(const std::string& path) { return status_change_filetime_at(AT_FDCWD, path); }

}  // namespace kst::platform
