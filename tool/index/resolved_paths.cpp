/*
 * Brings the spellings of a path to one form in two ways. The first works on the text: "." and
 * ".." are resolved from the names alone, so a ".." after a link just drops the link's name, and
 * the resolver of indexed paths does this once per root. The second walks the path one folder at a
 * time through open descriptors, letting the system follow links and "..", and keys it by the
 * device and inode of the last folder reached plus the names left.
 */
#include "tool/index/resolved_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/directory.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

// True when no "." or ".." name, doubled, trailing or backward separator needs resolving in the path.
bool plain_path(const std::string& path) {
    if (path.empty() || path.find('\\') != std::string::npos || path.find("//") != std::string::npos ||
        (path.size() > 1 && path.back() == '/')) {
        return false;
    }
    // Whole names are compared, so "a/.." is refused while "..a" and "a.b" pass; "/" passes as two
    // empty names.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name(path.data() + start, end - start);
        if (name == "." || name == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

}  // namespace

std::string resolved_path(const std::string& path) {
    if (plain_path(path)) return path;
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // "a/b/../c/" becomes "a/c/", whose last "/" the loop below cuts, and "a/.." becomes ".".
    std::string resolved = std::filesystem::path(slashed).lexically_normal().generic_string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return resolved.empty() ? "." : resolved;
}

bool begins_with_folder(const std::string& file, const std::string& folder) {
    if (folder == ".") {
        // Only a whole ".." name climbs out: "../a" is refused, "..a/b" is held.
        return !file.empty() && file[0] != '/' && file != ".." && file.compare(0, 3, "../") != 0;
    }
    return file.compare(0, folder.size(), folder) == 0;
}

namespace {

std::atomic<std::size_t> opens_until_failure{0};
std::atomic<int> failure_error{0};

// A folder of a walk opened (links followed), or the reason it could not be in errno.
kst::platform::Descriptor open_walk_folder(int at, const char* name) {
    // From a count of 2, the first open lowers it to 1 and goes on, the second reaches 0 and
    // fails; at 0 the opens are real again.
    if (opens_until_failure.load() != 0 && --opens_until_failure == 0) {
        errno = failure_error.load();
        return kst::platform::Descriptor();
    }
    // O_PATH is enough for openat() and fstat() and needs no read permission on the folder;
    // O_DIRECTORY makes a file fail with ENOTDIR, which enter() takes as the end of the folders.
    return kst::platform::Descriptor(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

void FolderWalk::fail_open_for_tests(std::size_t n, int error) {
    // Stored before the count, so that a walk that sees the new count also finds its error.
    failure_error = error;
    opens_until_failure = n;
}

FolderWalk::FolderWalk(const std::string& path) : path_(path) {
    kst::platform::note_query(1);
    kst::platform::Descriptor first = open_walk_folder(AT_FDCWD, !path.empty() && path.front() == '/' ? "/" : ".");
    // The first folder ("/" or the current one) is there however the path goes on: the walk cannot tell anything.
    if (!first.is_open()) failed_error_ = errno;
    at_ = std::move(first);
    find_next();
}

void FolderWalk::find_next() {
    std::size_t start = from_;
    while (start < path_.size() && path_[start] == '/') ++start;
    next_.assign(path_, start, std::min(path_.find('/', start), path_.size()) - start);
}

bool FolderWalk::enter() {
    if (!at_.is_open() || next_.empty()) return false;
    kst::platform::note_query(next_.size());
    kst::platform::Descriptor next = open_walk_folder(at_.get(), next_.c_str());
    if (!next.is_open()) {
        // Only a name missing (also one longer than a folder entry may be), or one that is no folder, says where
        // the path's folders end.
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR && !kst::platform::name_cannot_exist(next_)) failed_error_ = error;
        return false;
    }
    at_ = std::move(next);
    // Only separators lie between from_ and the name, so the first match is the name itself: in
    // "/a/b", from_ goes from 0 to 2. This must precede find_next(), which replaces next_.
    from_ = path_.find(next_, from_) + next_.size();
    ++place_;
    find_next();
    return true;
}

std::string FolderWalk::identity() const {
    struct stat status {};
    if (!at_.is_open() || ::fstat(at_.get(), &status) != 0) return std::string();
    return "@" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::string FolderWalk::rest() const {
    std::string names;
    for (std::size_t from = from_; from < path_.size();) {
        const std::size_t end = std::min(path_.find('/', from), path_.size());
        // Empty names are skipped, so "//b/" gives "/b".
        if (end > from) names.append("/").append(path_, from, end - from);
        from = end + 1;
    }
    return names;
}

std::string nearest_folder_key(const std::string& path) {
    FolderWalk walk(path);
    while (walk.enter()) {
    }
    // A walk stopped by such an error may not have reached the nearest folder, so a key made from
    // it could differ from the path's real one.
    if (walk.could_not_tell()) return std::string();
    const std::string identity = walk.identity();
    return identity.empty() ? identity : identity + walk.rest();
}

IndexedPathResolver::IndexedPathResolver(const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        const std::string text = path_join(root, "");
        roots_.push_back({text, resolved_path(text)});
    }
}

std::string IndexedPathResolver::resolve(const std::string& path) const {
    for (const auto& [text, resolved] : roots_) {
        if (path.compare(0, text.size(), text) != 0) continue;
        const std::string names = path.substr(text.size());
        // A ".." here could climb into the root's own names, so such a path is resolved whole
        // below.
        if (names.empty() || names[0] == '/' || !plain_path(names)) break;
        // "." adds no prefix and "/" already ends in its separator; with root "x/../t",
        // "x/../t/a.dds" gives "t/a.dds".
        return resolved == "." ? names : resolved == "/" ? "/" + names : resolved + "/" + names;
    }
    return resolved_path(path);
}

}  // namespace sheetcook
