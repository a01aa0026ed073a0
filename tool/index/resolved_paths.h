#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sheetcook {

// The one text of every spelling of a path: "." and ".." resolved as the names read, "\" taken as "/", one "/"
// between names and none at the end; "." for the current folder.
std::string resolved_path(const std::string& path);

// Whether the resolved path of a file begins with the resolved folder's text (a plain prefix, so that a folder lm
// also takes lm_old); the current folder "." holds every relative path that does not climb out of it.
bool begins_with_folder(const std::string& file, const std::string& folder);

// A path known by the nearest folder of it that is there, by that folder's identity, and the names below it: one
// folder reached through linked roots, linked folders or mounts is one folder, however it is spelt. Empty when not
// even the first folder of the text can be opened.
std::string nearest_folder_key(const std::string& path);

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
