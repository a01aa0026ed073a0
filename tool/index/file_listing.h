#pragma once

#include <string>
#include <vector>

namespace sheetcook {

// One entry of a directory listing.
struct FileEntry {
    std::string name;       // as listed
    std::string path;       // path_join(directory, name)
    std::string base_name;  // a file's name before its last "."; the whole name for folders
    std::string directory;  // the listed directory, unchanged
    std::string extension;  // a file's text after its last "."; empty for folders
    bool is_directory = false;
    bool is_link = false;  // a symbolic link, listed as what it leads to
};

// Appends the entries of one directory whose names match the pattern ("*" any run, "?" one byte), sorted by
// name in byte order so that every scan of the same tree sees the same order. Only folders and regular files
// are listed (symbolic links count as what they point at; FIFOs, devices and dangling links are left out),
// so that nothing that could block or never end is ever opened. A directory that is missing, that the user may
// not read or whose path the system cannot reach lists as empty; one that cannot be read for any other reason throws std::runtime_error "Cannot list folder
// <directory>: <the system's reason>". The pattern only ever matches entry names: the directory's own name is never a pattern.
// `leading_nowhere`, when given, gets the names of the matching links left out for what is at their end (nothing, a
// loop of links, a FIFO or device, a folder that cannot be searched): a file or folder that later appears there
// changes nothing of the directory itself.
void list_directory(const std::string& directory, std::vector<FileEntry>& out, bool directories_only,
                    const std::string& pattern, std::vector<std::string>* leading_nowhere = nullptr);

// True when name matches pattern, where "*" matches any run of bytes and "?" exactly one.
bool entry_name_matches(const std::string& name, const std::string& pattern);

}  // namespace sheetcook
