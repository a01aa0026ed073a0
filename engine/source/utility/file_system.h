#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utility/archive.h"

namespace kst {

// A path that leads out of the folder that a file system is confined to (FileSystem::beneath), through ".."
// or a symbolic link. The text is the path as the confined file system received it.
class PathRefused : public std::runtime_error {
public:
    explicit PathRefused(const std::string& path);
    ~PathRefused() override;
};

// An abstract file system. Paths arrive in the engine's form, relative to the file system: lower case, "\" as
// the only separator, no leading or trailing separator. A missing path is never an error for the existence,
// kind, time and listing queries; refused operating-system queries throw DiskError.
class FileSystem {
public:
    virtual ~FileSystem();
    virtual bool exists(const std::string& path) = 0;
    virtual bool is_dir(const std::string& path);
    // The operating-system file that holds the path's bytes, and where they lie in it (null outputs are skipped).
    virtual std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) = 0;
    virtual std::string system_path(const std::string& path) = 0;
    virtual std::string full_path(const std::string& path) = 0;
    // An archive over the file by the mode letters r, w, a, + and c; the archive without a store when the
    // file system has nothing to open.
    virtual Archive open(const std::string& path, const std::string& mode) = 0;
    // Opens a file that this call creates: never an existing file, nor what a link at the path points to. The
    // archive without a store when the path is taken; errors as open.
    virtual Archive open_new(const std::string& path, const std::string& mode);
    virtual bool make_dir(const std::string& path) = 0;
    virtual bool remove(const std::string& path) = 0;
    // Removes a file, a link (never what it points at), or a folder with everything below it: folders first,
    // depth first, then files, then the folder. Entries deeper than `max_depth` below the path stay, and so do
    // the entries whose path below it (in the engine's form) is in `spared`, with the folders that hold them.
    // True when the path is gone.
    virtual bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared);
    // Whether the path is itself a symbolic link, which is not followed (a dangling link counts). File systems
    // without links (bundles, memory) answer false.
    virtual bool is_link(const std::string& path);
    // Gives a file another name within this file system, replacing a file of that name; folders are not moved.
    // False when refused, and in file systems that cannot rename.
    virtual bool rename(const std::string& from, const std::string& to);
    // Appends the bare names in `dir` that match any of the ";"-separated wildcard patterns, folders only or
    // files only. `out` is not cleared.
    virtual void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                      bool directories) = 0;
    // Whether this file system marks the path removed, hiding it in file systems mounted below.
    virtual bool is_hidden(const std::string& path);
    // Whether the virtual file system must pass this one over when it writes, creates or deletes.
    virtual bool is_read_only();
    // 100 ns intervals since 1601-01-01 UTC; 0 for a missing path.
    virtual uint64_t last_write_time(const std::string& path) = 0;
    // The last change of any kind at the path, in the same units: of the contents, of the file's status, or of
    // the file at the name (a file renamed or copied into place keeps its own, older, last-write time, but not
    // this). File systems that keep no such time answer last_write_time.
    virtual uint64_t last_change_time(const std::string& path);

    // The folder as a file system of its own, for callers that must reach nothing outside it: its paths are
    // relative to the folder, and a path that would lead out of it (through a link, say) throws PathRefused.
    // The view holds no more than this file system does and must not outlive it. File systems without links
    // forward to themselves with the folder put before the path.
    virtual std::unique_ptr<FileSystem> beneath(const std::string& folder);

    // What answers for the path, alone: a file system that takes the same paths as this one but reaches only the
    // file system that holds the path (followed through mounts, aliases and views of folders), so that a file
    // kept beside the path (its parse cache, its compiled form) is looked up, timed and made there and nowhere
    // else. `holder` (when not null) is set to that file system, null when nothing answers. A file system that
    // hands its paths to no other answers for them itself. The view must not outlive this file system.
    virtual std::unique_ptr<FileSystem> answering_view(const std::string& path, FileSystem** holder);
};

// When a file was last written and when anything last changed at its name.
struct FileTimes {
    uint64_t written = 0;
    uint64_t changed = 0;
};
FileTimes file_times(FileSystem& files, const std::string& path);

// Whether a file derived from a source (its parse cache, its compiled form) was made from the source as it stands:
// written no earlier than the source was, and put in place no earlier than the source last changed in any way, so
// that a source replaced by another file renamed or copied into its place with an older time is not taken for the
// one it was made from. Equal times count as made from it.
bool derived_from_current(const FileTimes& derived, const FileTimes& source);

// The last-write time that a file derived from sources is given when it is written: the latest of the sources'
// own (`sources_written`), so that a change made to any of them after they were read is stamped later and makes it
// stale, however soon after the save it comes; a derived file that carried the moment of its save could not be told
// from a source changed in the same tick of the clock. None when a source was written within the file clock's step
// of `read_from` (platform::file_clock_now(), taken before the sources were read) or after it: a change made
// right after the reading could carry that same time, and the derived file is then not written.
std::optional<uint64_t> derived_write_time(const std::vector<uint64_t>& sources_written, uint64_t read_from);

}  // namespace kst
