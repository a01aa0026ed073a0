#include "tool/text/partial_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <atomic>
#include <utility>

#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

// The target's name with a suffix unique to this process and object. A name that is already close to the
// longest a folder entry may be is shortened before the suffix, since the suffix alone keeps it unique: any
// target the file system can hold must also be writable.
std::string partial_path_for(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    std::string suffix(1, '.');
    suffix.append(std::to_string(::getpid())).append(1, '-').append(std::to_string(counter.fetch_add(1)));
    suffix.append(".partial");
    const size_t slash = target.find_last_of('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::string path = target;
    const size_t name_length = path.size() - name_start;
    if (name_length + suffix.size() > NAME_MAX) path.resize(name_start + (NAME_MAX - suffix.size()));
    return path + suffix;
}

thread_local std::function<bool()> publish_condition;

}  // namespace

ScopedPublishCondition::ScopedPublishCondition(std::function<bool()> ready)
    : previous_(std::exchange(publish_condition, std::move(ready))) {}

ScopedPublishCondition::~ScopedPublishCondition() { publish_condition = std::move(previous_); }

PartialFile::PartialFile(const std::string& target) : target_(target) {
    for (int attempt = 0; attempt < partial_names_tried; ++attempt) {
        std::string path = partial_path_for(target);
        // Created new and never through a link: a link, dangling or not, at the name makes the open fail.
        descriptor_ = create_unfinished_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            path_ = std::move(path);
            return;
        }
        if (errno != EEXIST && errno != ELOOP && errno != EINTR) break;
    }
    failed_ = true;
}

PartialFile::~PartialFile() {
    close_file();
    if (!published_ && !path_.empty()) {
        ::unlink(path_.c_str());
        forget_unfinished_file(path_);
    }
}

void PartialFile::close_file() {
    if (descriptor_ < 0) return;
    if (::close(descriptor_) != 0) failed_ = true;
    descriptor_ = -1;
}

bool PartialFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (!failed_ && size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno != EINTR) failed_ = true;
            continue;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return !failed_;
}

bool PartialFile::publish() {
    close_file();
    if (failed_ || published_) return false;
    if (publish_condition && !publish_condition()) {
        return false;
    }
    published_ = ::rename(path_.c_str(), target_.c_str()) == 0;
    if (published_) forget_unfinished_file(path_);
    return published_;
}

bool write_whole_file(const std::string& path, const void* data, std::size_t size) {
    PartialFile file(path);
    return file.write(data, size) && file.publish();
}

}  // namespace sheetcook
