#include "tool/index/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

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

[[noreturn]] void throw_listing_failure(const std::string& directory, int error) {
    throw std::runtime_error("Cannot list folder " + (directory.empty() ? std::string(".") : directory) + ": " +
                             std::strerror(error));
}

}  // namespace

void list_directory(const std::string& directory, std::vector<FileEntry>& out, bool directories_only,
                    const std::string& pattern, std::vector<std::string>* leading_nowhere) {
    // Read by the system's own calls, so that memory running out while a folder is listed throws like any other
    // allocation of the run instead of ending the process inside a call that may not throw.
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!folder) {
        // A folder that is not there, that the user may not read, or whose path is longer than the system reaches
        // (or loops) holds nothing the run may use. Any other refusal (no descriptor or memory left, a failing disk)
        // passes, and taking the folder as empty then would drop its textures unseen.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ENAMETOOLONG || errno == ELOOP) return;
        throw_listing_failure(directory, errno);
    }
    const int folder_fd = ::dirfd(folder.get());
    std::vector<FileEntry> found;
    std::vector<std::string> nowhere;
    // errno cleared before each read: only then does it tell a read that failed from the end of the folder.
    for (errno = 0; const dirent* item = ::readdir(folder.get()); errno = 0) {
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
    // A folder that stops being readable part-way is not listed by what was read before.
    if (errno != 0) throw_listing_failure(directory, errno);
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
