#include "tool/index/folder_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/directory.h"

namespace sheetcook {

namespace {

// What changes a folder's entries, its status or which folder its path leads to, or a file in it through its name
// there: a write or a cut (told at once, while a writer may still hold the file), and a close after writing.
constexpr uint32_t changes_of_a_folder = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_MODIFY | IN_CLOSE_WRITE;

constexpr const char* process_mount_table = "/proc/self/mountinfo";
std::atomic<const char*> mount_table_watched{process_mount_table};

}  // namespace

const char* FolderWatch::watched_mount_table() { return mount_table_watched.load(); }

void FolderWatch::watch_mount_table(const char* path) {
    mount_table_watched.store(path != nullptr ? path : process_mount_table);
}

FolderWatch::FolderWatch(std::size_t watches_at_most, const char* mount_table)
    : watches_at_most_(watches_at_most),
      descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      mounts_(::open(mount_table, O_RDONLY | O_CLOEXEC)) {
    if (mounts_ < 0 && descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (mounts_ >= 0) ::close(mounts_);
}

int FolderWatch::watch(const std::string& path) {
    if (descriptor_ < 0) return -1;
    const int watch = ::inotify_add_watch(descriptor_, path.empty() ? "." : path.c_str(),
                                          changes_of_a_folder | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (watch < 0) return -1;
    // A folder watched before keeps its number and what was noted of it, and costs no new watch: only a new number
    // counts against the share.
    if (last_change_.count(watch) != 0) return watch;
    if (last_change_.size() >= watches_at_most_) {
        ::inotify_rm_watch(descriptor_, watch);
        return -1;
    }
    last_change_.emplace(watch, 0);
    return watch;
}

FolderWatch::Point FolderWatch::now() {
    if (descriptor_ < 0) return changes_;
    // The mount table changed since the last poll (the first: since it was opened).
    struct pollfd mounts {
        mounts_, POLLPRI, 0
    };
    if (::poll(&mounts, 1, 0) != 0) lost_at_ = ++changes_;
    const bool all_told = kst::platform::take_queued_changes(descriptor_, [this](const struct inotify_event& note) {
        ++changes_;
        if (note.mask & IN_Q_OVERFLOW) {
            lost_at_ = changes_;
        } else if (note.mask & IN_IGNORED) {
            // The watch is gone (its folder deleted, or refused above): no more notes come for its number, which
            // is not given again, so it is told as changed and frees its place in the share.
            last_change_.erase(note.wd);
        } else {
            last_change_[note.wd] = changes_;
        }
    });
    if (!all_told) lost_at_ = ++changes_;  // nothing can be told any more: all changed
    return changes_;
}

bool FolderWatch::changed_since(int watch, Point since) const {
    if (watch < 0 || lost_at_ > since) return true;
    const auto found = last_change_.find(watch);
    return found == last_change_.end() || found->second > since;
}

}  // namespace sheetcook
