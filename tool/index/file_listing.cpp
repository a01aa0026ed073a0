#include "tool/index/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "tool/text/text_util.h"
#include "utility/glob.h"

namespace sheetcook {

bool entry_name_matches(const std::string& name, const std::string& pattern) {
    // Names on disk are matched with their case, as they are listed.
    return kst::glob_match(name, pattern, false);
}

namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// Whether the entry itself is a symbolic link, from what the listing says of it or, where it does not, by asking.
bool entry_is_link(int folder, const dirent& item) {
    if (item.d_type != DT_UNKNOWN) return item.d_type == DT_LNK;
    struct stat info {};
    return ::fstatat(folder, item.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

void list_directory(const std::string& directory, std::vector<FileEntry>& out, bool directories_only,
                    const std::string& pattern, std::vector<std::string>* leading_nowhere) {
    // Read by the system's own calls, so that memory running out while a folder is listed throws like any other
    // allocation of the run instead of ending the process inside a call that may not throw.
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!folder) return;
    const int folder_fd = ::dirfd(folder.get());
    std::vector<FileEntry> found;
    std::vector<std::string> nowhere;
    // A folder that stops being readable part-way lists what was read before.
    while (const dirent* item = ::readdir(folder.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || !entry_name_matches(name, pattern)) continue;
        struct stat info {};
        const bool there = ::fstatat(folder_fd, item->d_name, &info, 0) == 0;  // follows links
        const bool is_directory = there && S_ISDIR(info.st_mode);
        if (!is_directory && !(there && S_ISREG(info.st_mode))) {
            // A link left out for what is at its end (nothing, a loop, a FIFO, no permission) is listed once a file
            // or folder is there, with no change to this directory.
            if (leading_nowhere && entry_is_link(folder_fd, *item)) nowhere.push_back(name);
            continue;
        }
        if (directories_only && !is_directory) continue;
        FileEntry entry;
        entry.name = name;
        entry.path = path_join(directory, name);
        entry.directory = directory;
        entry.is_directory = is_directory;
        entry.is_link = entry_is_link(folder_fd, *item);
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
    // Room made first: the caller's lists get the whole listing or nothing of it.
    out.reserve(out.size() + found.size());
    if (leading_nowhere) {
        leading_nowhere->reserve(leading_nowhere->size() + nowhere.size());
        leading_nowhere->insert(leading_nowhere->end(), std::make_move_iterator(nowhere.begin()),
                                std::make_move_iterator(nowhere.end()));
        std::sort(leading_nowhere->begin(), leading_nowhere->end());
    }
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace sheetcook
