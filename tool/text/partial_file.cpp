#include "tool/text/partial_file.h"

#include <unistd.h>
#include <climits>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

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

PartialFile::PartialFile(const std::string& target) : target_(target), path_(partial_path_for(target)) {}

PartialFile::~PartialFile() {
    if (!published_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

bool PartialFile::publish() {
    if (publish_condition && !publish_condition()) {
        return false;
    }
    std::error_code error;
    std::filesystem::rename(path_, target_, error);
    published_ = !error;
    return published_;
}

bool write_whole_file(const std::string& path, const void* data, std::size_t size) {
    PartialFile file(path);
    {
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) return false;
    }
    return file.publish();
}

}  // namespace sheetcook
