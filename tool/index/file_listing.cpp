#include "tool/index/file_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tool/text/text_util.h"
#include "utility/glob.h"

namespace sheetcook {

bool entry_name_matches(const std::string& name, const std::string& pattern) {
    // Names on disk are matched with their case, as they are listed.
    return kst::glob_match(name, pattern, false);
}

void list_directory(const std::string& directory, std::vector<FileEntry>& out, bool directories_only,
                    const std::string& pattern, std::vector<std::string>* leading_nowhere) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = directory.empty() ? fs::path(".") : fs::path(directory);
    fs::directory_iterator it(folder, error);
    if (error) return;
    std::vector<FileEntry> found;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (name == "." || name == ".." || !entry_name_matches(name, pattern)) continue;
        std::error_code status_error;
        const fs::file_status status = fs::status(it->path(), status_error);  // follows links
        const bool is_directory = !status_error && fs::is_directory(status);
        if (status_error || (!is_directory && !fs::is_regular_file(status))) {
            // A link left out for what is at its end (nothing, a loop, a FIFO, no permission) is listed once a file
            // or folder is there, with no change to this directory.
            std::error_code link_error;
            if (leading_nowhere && it->is_symlink(link_error)) leading_nowhere->push_back(name);
            continue;
        }
        if (directories_only && !is_directory) continue;
        FileEntry entry;
        entry.name = name;
        entry.path = path_join(directory, name);
        entry.directory = directory;
        entry.is_directory = is_directory;
        std::error_code link_error;
        entry.is_link = it->is_symlink(link_error);
        const size_t dot = name.rfind('.');
        if (is_directory || dot == std::string::npos) {
            entry.base_name = name;
        } else {
            entry.base_name = name.substr(0, dot);
            entry.extension = name.substr(dot + 1);
        }
        found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    if (leading_nowhere) std::sort(leading_nowhere->begin(), leading_nowhere->end());
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace sheetcook
