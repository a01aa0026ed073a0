#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sheetcook {

// Names tried for one unfinished file before its write is given up: only names someone else took are passed over,
// and a run's own names never repeat, so running out means the folder is being filled on purpose.
constexpr int partial_names_tried = 256;

// An output file written under a name beside its target and renamed onto the target only once it is complete,
// so that a failed or interrupted write never leaves a cut-off file under the target's name. Every output of a run
// is written through one. The unfinished file is always created new: a name that is taken (by an earlier file, or
// by a link someone planted there) is passed over for the next one, so no write ever goes through a link. The
// rename replaces whatever stands at the target, a link included, without following it. The unfinished file is
// removed when the object goes away without having been published, and when a signal stops the run
// (remove_unfinished_files).
class PartialFile {
public:
    explicit PartialFile(const std::string& target);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Where the bytes go; unique per process and per object. Empty when no file could be created.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    // Appends the bytes; false, now and for every later write and publish, when the file could not be created or a
    // write failed, errno then telling why.
    bool write(const void* data, std::size_t size);
    // Closes the written file and renames it onto the target; false when that or any write failed (the written
    // file is then removed and the target left as it was, errno telling why). Under a PublishTogether, the file is
    // handed to it instead, to be put in place with the others.
    bool publish();

private:
    void close_file();

    std::string target_;
    std::string path_;
    int descriptor_ = -1;
    bool failed_ = false;
    int error_ = 0;  // errno of the failure, which write() and publish() give again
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
    std::function<bool()> ready_;
    const std::function<bool()>* previous_;
};

// Files that are put in place together, all or none (an atlas's image, its extra bitmap and the mapping that
// describes them): while it lives, a PartialFile published on the calling thread is only finished, and put in place
// with the others by commit(). Dropped without a successful commit(), it removes them, leaving every target as it was.
class PublishTogether {
public:
    PublishTogether();
    ~PublishTogether();
    PublishTogether(const PublishTogether&) = delete;
    PublishTogether& operator=(const PublishTogether&) = delete;

    // Asks the publish condition (see ScopedPublishCondition), then puts every finished file in place as one step
    // (put_unfinished_files_in_place). False when the condition refuses (`failed_target` empty) or a target cannot
    // be taken (`failed_target` names it, as this group holds it: valid while the group lives and takes no file;
    // errno tells why); every target is then as it was. Telling the failure allocates nothing: memory may be out.
    bool commit(std::string_view& failed_target);
    // After a failed commit, what could not be given back what it held, and where that is; empty when all was.
    const std::string& not_put_back() const { return not_put_back_; }

    // Hands every finished file over to `group` (one of another thread, say), to be put in place or removed with its
    // own; this one is left empty. The caller sees that nothing else changes `group` meanwhile.
    void hand_over_to(PublishTogether& group);

private:
    friend class PartialFile;
    std::vector<std::pair<std::string, std::string>> moves_;  // each finished file and its target
    std::string not_put_back_;
    PublishTogether* previous_;
};

// Why an output file could not be written, from errno of the file operation that failed: "the file cannot be
// written (<the system's text for it>)", without the parenthesis when `error` is 0; for a move onto the target this
// thread refused since another file took the place of the unfinished one, "another file took the place of <its
// name>", with the system's reason when the check itself failed (refused_move).
std::string write_failure_reason(int error);
// The same text in pieces, one after the other, that point at the system's texts and this thread's (valid until its
// next save): for a failure told where memory may be out. Allocates nothing.
struct WriteFailureReason {
    std::string_view pieces[5];
};
WriteFailureReason write_failure_reason_pieces(int error) noexcept;

// Writes the bytes to `path` through a PartialFile; false when anything fails, in which case `path` is left as
// it was.
bool write_whole_file(const std::string& path, const void* data, std::size_t size);

}  // namespace sheetcook
