#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/descriptor.h"
#include "platform/directory.h"

namespace kst::platform {

namespace {

// The most links one name is followed through, as the system itself follows them.
constexpr int max_followed_links = 40;

// The folder a chain of links is being followed from: the caller's at first, then each one opened here.
class HeldFolder {
public:
    explicit HeldFolder(int folder) : caller_(folder) {}

    int fd() const { return opened_.is_open() ? opened_.get() : caller_; }

    // Moves to the folder part of `path` (all before its last '/'), and leaves in `path` only the last part; a path
    // with no folder part stays where it is. False when the folder cannot be opened.
    bool enter_folder_of(char* path) {
        size_t length = std::strlen(path);
        while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
        char* const slash = std::strrchr(path, '/');
        if (slash == nullptr) return true;
        const char* const last = slash[1] == '\0' ? "." : slash + 1;
        if (slash != path) *slash = '\0';
        const int opened = ::openat(fd(), slash == path ? "/" : path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) return false;
        opened_ = Descriptor(opened);
        std::memmove(path, last, std::strlen(last) + 1);
        return true;
    }

private:
    int caller_;
    Descriptor opened_;
};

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
    // Each target is read from the folder that holds its link, as the system follows it, so no path grows with the
    // chain.
    char step[PATH_MAX];
    if (name.size() < sizeof step) {
        name.copy(step, name.size());
        step[name.size()] = '\0';
        HeldFolder at(folder);
        for (int links = 0; S_ISLNK(entry.st_mode) && links < max_followed_links; ++links) {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(at.fd(), step, target, sizeof target - 1);
            if (length <= 0) break;
            target[length] = '\0';
            if (!at.enter_folder_of(step) || !at.enter_folder_of(target)) break;
            std::memcpy(step, target, std::strlen(target) + 1);
            if (::fstatat(at.fd(), step, &entry, AT_SYMLINK_NOFOLLOW) != 0) break;
            changed = std::max(changed, to_filetime(entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec));
        }
    }
    struct stat followed {};
    if (::fstatat(folder, name.c_str(), &followed, 0) == 0) {
        changed = std::max(changed, to_filetime(followed.st_ctim.tv_sec, followed.st_ctim.tv_nsec));
    }
    return changed;
}

uint64_t status_change_filetime(const std::string& path) { return status_change_filetime_at(AT_FDCWD, path); }

uint64_t file_clock_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return to_filetime(now.tv_sec, now.tv_nsec);
}

bool settled_before(uint64_t time, uint64_t clock) {
    constexpr uint64_t second = 10000000;
    if (time % second == 0) return time + 2 * second <= clock;
    return time < clock;
}

}  // namespace kst::platform
