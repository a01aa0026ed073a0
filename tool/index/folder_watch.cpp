#include "tool/index/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace sheetcook {

namespace {

// What changes a folder's entries, its status or which folder its path leads to.
constexpr uint32_t changes_of_a_folder = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF;

// The watches are the user's, shared with every other program of the user (at least 8,192 on most systems): the run
// takes a share of them, and reads the status of the folders beyond it.
constexpr std::size_t watches_at_most = 2048;

}  // namespace

FolderWatch::FolderWatch() : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

int FolderWatch::watch(const std::string& path) {
    if (descriptor_ < 0 || last_change_.size() >= watches_at_most) return -1;
    const int watch = ::inotify_add_watch(descriptor_, path.empty() ? "." : path.c_str(),
                                          changes_of_a_folder | IN_ONLYDIR | IN_DONT_FOLLOW);
    // A folder watched before keeps its number and what was noted of it.
    if (watch >= 0) last_change_.emplace(watch, 0);
    return watch;
}

FolderWatch::Point FolderWatch::now() {
    if (descriptor_ < 0) return changes_;
    alignas(struct inotify_event) char notes[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(descriptor_, notes, sizeof notes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) lost_at_ = ++changes_;  // nothing can be told any more: all changed
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* note = reinterpret_cast<const struct inotify_event*>(notes + at);
            ++changes_;
            if (note->mask & IN_Q_OVERFLOW) {
                lost_at_ = changes_;
            } else {
                last_change_[note->wd] = changes_;
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + note->len);
        }
    }
    return changes_;
}

bool FolderWatch::changed_since(int watch, Point since) const {
    if (watch < 0 || lost_at_ > since) return true;
    const auto found = last_change_.find(watch);
    return found == last_change_.end() || found->second > since;
}

}  // namespace sheetcook
