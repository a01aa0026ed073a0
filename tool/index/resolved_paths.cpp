#include "tool/index/resolved_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "platform/descriptor.h"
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
    std::string resolved = std::filesystem::path(slashed).lexically_normal().generic_string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return resolved.empty() ? "." : resolved;
}

bool begins_with_folder(const std::string& file, const std::string& folder) {
    if (folder == ".") {
        return !file.empty() && file[0] != '/' && file != ".." && file.compare(0, 3, "../") != 0;
    }
    return file.compare(0, folder.size(), folder) == 0;
}

// The walk goes down from the first folder of the text, one name handed to the system at a time from the folder
// before it, so that it costs the path once however deep it is.
std::string nearest_folder_key(const std::string& path) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const bool absolute = !path.empty() && path.front() == '/';
    kst::platform::note_query(1);
    kst::platform::Descriptor at(::open(absolute ? "/" : ".", flags));
    if (!at.is_open()) return std::string();
    std::size_t from = 0;  // where the names not walked yet begin
    std::string name;
    while (true) {
        while (from < path.size() && path[from] == '/') ++from;
        if (from == path.size()) break;
        const std::size_t end = std::min(path.find('/', from), path.size());
        name.assign(path, from, end - from);
        kst::platform::note_query(name.size());
        kst::platform::Descriptor next(::openat(at.get(), name.c_str(), flags));
        if (!next.is_open()) break;
        at = std::move(next);
        from = end;
    }
    struct stat status {};
    if (::fstat(at.get(), &status) != 0) return std::string();
    std::string key = "@" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    if (from < path.size()) key.append("/").append(path, from, std::string::npos);
    return key;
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
        if (names.empty() || names[0] == '/' || !plain_path(names)) break;
        return resolved == "." ? names : resolved == "/" ? "/" + names : resolved + "/" + names;
    }
    return resolved_path(path);
}

}  // namespace sheetcook
