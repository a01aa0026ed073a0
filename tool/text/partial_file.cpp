/*
 * Writes data to an unfinished file beside no one else's use of the name and moves it to its
 * target on publish. PartialFile owns the descriptor and the path, and its destructor removes what
 * was not published. Two thread-local pointers, set and restored by scoped objects, steer
 * publishing on that thread: a condition can refuse it, and a group holds the moves back until
 * commit.
 */
#include "tool/text/partial_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <utility>

#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

// Plain pointers: a thread-local with a destructor is registered on first use, and the C library ends the process when it
// has no memory for that.
thread_local const std::function<bool()>* publish_condition = nullptr;
thread_local PublishTogether* publish_together = nullptr;

}  // namespace

ScopedPublishCondition::ScopedPublishCondition(std::function<bool()> ready)
    : ready_(std::move(ready)), previous_(std::exchange(publish_condition, &ready_)) {}

// Restoring the former pointer lets conditions nest, provided they end in reverse order on the
// thread that made them.
ScopedPublishCondition::~ScopedPublishCondition() { publish_condition = previous_; }

PartialFile::PartialFile(const std::string& target) : target_(target) {
    // Taken at the refusal itself: the name's release at the end of each attempt may change errno.
    int error = EEXIST;
    for (int attempt = 0; attempt < partial_names_tried; ++attempt) {
        std::string path = unfinished_path_for(target);
        // Created new and never through a link: a link, dangling or not, at the name makes the open fail.
        descriptor_ = create_unfinished_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            path_ = std::move(path);
            return;
        }
        // A taken name, a link or an interrupted call earns another attempt; EACCES, for instance,
        // ends the loop at once.
        error = errno;
        if (error != EEXIST && error != ELOOP && error != EINTR) break;
    }
    failed_ = true;
    error_ = error;
}

PartialFile::~PartialFile() {
    close_file();
    if (!published_ && !path_.empty()) {
        remove_unfinished_file(path_);
    }
}

void PartialFile::close_file() {
    if (descriptor_ < 0) return;
    // A write error may surface only at close, so that fails the file too. The first error is
    // kept: ENOSPC from a write outlives EIO from the close.
    if (::close(descriptor_) != 0 && !failed_) {
        failed_ = true;
        error_ = errno;
    }
    descriptor_ = -1;
}

bool PartialFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // A write may take only part: with 4 of 10 bytes taken, the next round sends the other 6.
    // EINTR is retried; after another error, later calls write nothing.
    while (!failed_ && size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno != EINTR) {
                failed_ = true;
                error_ = errno;
            }
            continue;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    if (failed_) errno = error_;
    return !failed_;
}

bool PartialFile::publish() {
    close_file();
    if (failed_) errno = error_;
    if (failed_ || published_) return false;
    // In a group, true means only queued, and the condition is left to commit. The pair is stored
    // before published_ is set, so if storing throws, the destructor still removes the file.
    if (publish_together != nullptr) {
        publish_together->moves_.emplace_back(path_, target_);
        published_ = true;  // the group removes it if it is not put in place
        return true;
    }
    if (publish_condition != nullptr && *publish_condition && !(*publish_condition)()) {
        return false;
    }
    std::size_t failed = 0;
    published_ = put_unfinished_files_in_place({{path_, target_}}, failed);
    return published_;
}

PublishTogether::PublishTogether() : previous_(std::exchange(publish_together, this)) {}

PublishTogether::~PublishTogether() {
    publish_together = previous_;
    give_up_unfinished_files(moves_);
}

bool PublishTogether::commit(std::string_view& failed_target) {
    failed_target = {};
    if (publish_condition != nullptr && *publish_condition && !(*publish_condition)()) {
        return false;
    }
    std::size_t failed = 0;
    // On failure the moves stay listed for the destructor to give up, and failed_target views one
    // of them, so it must be used while the group lives.
    if (!put_unfinished_files_in_place(moves_, failed, not_put_back_)) {
        failed_target = moves_[failed].second;
        return false;
    }
    moves_.clear();
    return true;
}

void PublishTogether::hand_over_to(PublishTogether& group) {
    // Reserving first means that running out of memory leaves both groups' lists unchanged.
    group.moves_.reserve(group.moves_.size() + moves_.size());
    for (auto& move : moves_) {
        group.moves_.push_back(std::move(move));
    }
    moves_.clear();
}

WriteFailureReason write_failure_reason_pieces(int error) noexcept {
    if (error == ESTALE) {
        int check_error = 0;
        const std::string_view refused = refused_move(check_error);
        if (!refused.empty()) {
            if (check_error == 0) return {{"another file took the place of ", refused}};
            return {{"another file took the place of ", refused, " (", std::strerror(check_error), ")"}};
        }
    }
    if (error == 0) return {{"the file cannot be written"}};
    return {{"the file cannot be written (", std::strerror(error), ")"}};
}

std::string write_failure_reason(int error) {
    std::string reason;
    for (const std::string_view piece : write_failure_reason_pieces(error).pieces) reason += piece;
    return reason;
}

bool write_whole_file(const std::string& path, const void* data, std::size_t size) {
    PartialFile file(path);
    return file.write(data, size) && file.publish();
}

}  // namespace sheetcook
