#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/descriptor.h"

namespace sheetcook {

// The one text of every spelling of a path: "." and ".." resolved as the names read, "\" taken as "/", one "/"
// between names and none at the end; "." for the current folder.
std::string resolved_path(const std::string& path);

// Whether the resolved path of a file begins with the resolved folder's text (a plain prefix, so that a folder lm
// also takes lm_old); the current folder "." holds every relative path that does not climb out of it.
bool begins_with_folder(const std::string& file, const std::string& folder);

// A path known by the nearest folder of it that is there, by that folder's identity, and the names below it: one
// folder reached through linked roots, linked folders or mounts is one folder, however it is spelt. Empty when the
// system could not tell which folder is the nearest (a folder on the way it would not open for another reason than
// its absence).
std::string nearest_folder_key(const std::string& path);

// A walk down a path from its first folder ("/" or the current one), one name handed to the system at a time from
// the folder before it (links followed by the system), so that it costs the path once however deep it is.
class FolderWalk {
public:
    explicit FolderWalk(const std::string& path);

    // Whether the first folder could be opened; nothing else holds otherwise.
    bool is_open() const { return at_.is_open(); }
    // Whether every name of the path has been entered.
    bool at_end() const { return next_.empty(); }
    // The name the walk stands before, and its place among the path's names (from 0).
    const std::string& next_name() const { return next_; }
    std::size_t place() const { return place_; }
    // Enters the next name when it is a folder there; else stays and gives false.
    bool enter();
    // The system's reason (an errno) when the first folder or a name could not be opened for another reason than
    // the name not being a folder there (no descriptor left, no permission, a link loop...): the walk then cannot
    // tell what the path reaches. 0 otherwise.
    int failed_error() const { return failed_error_; }
    bool could_not_tell() const { return failed_error_ != 0; }
    // The folder reached, by its identity ("@device:inode"); empty when the system cannot tell.
    std::string identity() const;
    // The names not entered yet, "/" before each ("/a/b"); empty at the end.
    std::string rest() const;
    // Where they begin in the path.
    std::size_t rest_from() const { return from_; }

    // Makes the n-th folder open of walks from now on (1 for the next) fail with `error`; 0 for none.
    static void fail_open_for_tests(std::size_t n, int error);

private:
    void find_next();

    const std::string path_;  // its own: a caller may hand over a text that lives no longer than the call
    kst::platform::Descriptor at_;
    std::size_t from_ = 0;  // where the names not entered yet begin
    std::size_t place_ = 0;
    std::string next_;
    int failed_error_ = 0;
};

// A file the run reads, as a path, with which of its names a link's text gave rather than the path it was handed:
// the system follows a link's text as it is, where the reading looks a name of a path up in lower case first and
// then in any case. A path followed through links carries its own record (a file reached two ways is two records),
// so that whoever keys the file keys it as each way reads it.
struct SourcePath {
    SourcePath(std::string path = std::string()) : path(std::move(path)) {}

    std::string path;
    std::vector<bool> from_links;  // for each name of `path` past a leading "."; empty when no link gave one
    // The system's reason (an errno) when it would not tell whether a name on the way is there, for another reason
    // than its absence: where the path leads is then unknown. 0 when it told every name.
    int refused_error = 0;
};

// Resolves the paths of indexed files, each of which is a root's text, "/" and the names the scan listed: only the
// root's part needs resolving, once per root rather than once per file.
class IndexedPathResolver {
public:
    explicit IndexedPathResolver(const std::vector<std::string>& roots);

    std::string resolve(const std::string& path) const;

private:
    std::vector<std::pair<std::string, std::string>> roots_;  // a root's text ending in "/", and its resolved path
};

}  // namespace sheetcook
