#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sheetcook {

// An output file written under a name beside its target and renamed onto the target only once it is complete,
// so that a failed or interrupted write never leaves a cut-off file under the target's name. The unfinished
// file is removed when the object goes away without having been published.
class PartialFile {
public:
    explicit PartialFile(const std::string& target);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Where to write; unique per process and per object.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    // Renames the written file onto the target; false when that fails (the written file is then removed).
    bool publish();

private:
    std::string target_;
    std::string path_;
    bool published_ = false;
};

// For work whose files must be put in place only after those of earlier work (a save that runs beside the rest of
// the run): while it lives, every publish on the calling thread first asks `ready`, which may wait, and fails,
// leaving the target as it was, when the answer is false.
class ScopedPublishCondition {
public:
    explicit ScopedPublishCondition(std::function<bool()> ready);
    ~ScopedPublishCondition();
    ScopedPublishCondition(const ScopedPublishCondition&) = delete;
    ScopedPublishCondition& operator=(const ScopedPublishCondition&) = delete;

private:
    std::function<bool()> previous_;
};

// Writes the bytes to `path` through a PartialFile; false when anything fails, in which case `path` is left as
// it was.
bool write_whole_file(const std::string& path, const void* data, std::size_t size);

}  // namespace sheetcook
