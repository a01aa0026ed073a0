#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace sheetcook {

// Tells whether folders changed since a point of the run from the kernel's notes of changes to their entries and
// attributes and of files in them written (inotify), whoever made them, the run included: asking costs one read of
// the notes where reading every folder's status costs a call each. A folder that cannot be watched (beyond a share of
// the user's watches), or notes the kernel dropped, count as changed.
// The notes see what happens to the folder itself: a path that reaches it through a link or from above the watched
// folders must still be checked by its status, and so must a file written through another name (a link to it, a
// hard link in another folder), whose notes go to that name's folder. A mount made or removed sends no note to the folders it covers or
// uncovers: a change of the process's mount table counts as every folder changed, and where the table cannot be
// watched, no folder is watched.
class FolderWatch {
public:
    // The mount table the watches made from now on poll: the process's own, unless a test gave one of its own.
    static const char* watched_mount_table();
    // Test switch: watches made from now on poll this file (kept by the caller) for changes of the mounts; null gives
    // them the process's own table again. A file that is no mount table tells no change, so that a test counting
    // what the watch saves does not count the mounts other programs make or remove meanwhile.
    static void watch_mount_table(const char* path);

    // Each change noted gets the next number, so that a point of the run is the number of changes noted by then.
    using Point = uint64_t;

    // The watches are the user's, shared with every other program of the user (at least 8,192 on most systems): the
    // run takes a share of them, and reads the status of the folders beyond it.
    static constexpr std::size_t share_of_watches = 2048;

    // `mount_table`: the file whose poll() tells that the process's mounts changed.
    explicit FolderWatch(std::size_t watches_at_most = share_of_watches,
                         const char* mount_table = watched_mount_table());
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching the folder the path names, not following a link at its end; to be called before the folder's
    // status is read. The watch's number, or -1 when the folder is not watched (a link, no folder, no room).
    int watch(const std::string& path);
    // Reads the notes that arrived and gives the point of the run after them.
    Point now();
    // Whether the watched folder changed after `since`, as far as the notes read by now() tell.
    bool changed_since(int watch, Point since) const;

private:
    std::size_t watches_at_most_;
    int descriptor_ = -1;
    int mounts_ = -1;
    Point changes_ = 0;
    Point lost_at_ = 0;                           // the last point at which notes were dropped
    std::unordered_map<int, Point> last_change_;  // by watch number, of the watches in place
};

}  // namespace sheetcook
